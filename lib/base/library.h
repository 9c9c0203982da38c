// A shared library loaded when it is first needed (dlopen), not at start,
// with its calls bound by name: for a library few runs use and whose
// dependencies every run would otherwise carry in memory.
#pragma once

#include <string>

#include <dlfcn.h>

struct loaded_library {
    const char *label;   // "afflib": how messages name it
    const char *soname;  // what is loaded
    bool tried = false;
    void *handle = nullptr;
    std::string failure;  // why it cannot be used; "" while it can

    loaded_library(const char *label_, const char *soname_) : label(label_), soname(soname_) {}

    // Loads the library once and binds its calls with bind_all(*this), which
    // calls bind for each; false, with why, when the library or one of its
    // calls is missing (then and on every later call).
    template <class Bind>
    bool load(std::string *why, Bind bind_all)
    {
        if (!tried) {
            tried = true;
            handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char *e = dlerror();
                failure = std::string(label) + " (" + soname + ") cannot be loaded: " +
                          (e != nullptr ? e : "no reason given");
            } else {
                bind_all(*this);
            }
        }
        if (!failure.empty()) {
            *why = failure;
            return false;
        }
        return true;
    }

    // Binds slot to the call name; a call the library lacks makes it unusable.
    template <class F>
    void bind(F &slot, const char *name)
    {
        slot = reinterpret_cast<F>(dlsym(handle, name));
        if (slot == nullptr && failure.empty())
            failure = std::string(label) + " (" + soname + ") has no " + name;
    }
};
