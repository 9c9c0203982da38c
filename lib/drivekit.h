// drivekit: the support library of the drive test programs, as one include
// for the programs and the tests. The library's own files include the
// headers of their layer and the layers below it, never this one.
#pragma once

#include "base/base.h"
#include "base/status.h"
#include "compare/compare.h"
#include "drive/drive.h"
#include "image/image.h"
#include "partition/partition.h"
#include "read/read.h"
#include "output/output.h"
#include "run/run.h"
#include "run/options.h"
