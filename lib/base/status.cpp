// The one way a layer below the run frame ends a run it cannot go on with.
#include "base/status.h"

#include <new>

namespace {
run_failure_handler g_failure = nullptr;
}

run_failure_handler set_run_failure(run_failure_handler handler)
{
    run_failure_handler before = g_failure;
    g_failure = handler;
    return before;
}

void fail_run(const char *why)
{
    if (g_failure != nullptr)
        g_failure(why);
    throw run_failure(why);  // a handler that returned: the run still cannot go on
}

void fail_run_no_memory()
{
    if (std::new_handler handler = std::get_new_handler())
        handler();
    fail_run("Unable to allocate memory!");
}
