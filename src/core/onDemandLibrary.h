#pragma once
// Libraries that only some commands use (ICU, libpng, ISA-L) are not linked to the program: each
// is opened on its first use, so a start that needs none of them neither maps nor relocates them.
// The build records where the dynamic loader finds each one (the folder the linker took it from
// and its SONAME, as libicuuc.so.72); it is opened by that absolute path, like every library the
// program opens at run time, once platform::openLibrary has accepted the file (trusted, and a
// complete shared library for this machine).
// A library that cannot be opened is a broken installation: the command ends with
// "Impossible to load <path> : <reason>" (std::runtime_error), as a start without it would not
// have begun at all. Opened once per process and never closed.

#include <string>
#include <utility>

class OnDemandLibrary {
public:
    explicit OnDemandLibrary(std::string path) : m_path(std::move(path)) {}

    // The address of the exported function name; the first call opens the library. Throws
    // std::runtime_error("Impossible to load <path> : <reason>") when the library may not or
    // cannot be opened, or does not export name.
    void* symbol(const char* name);

    template <typename Function>
    Function function(const char* name) {
        return reinterpret_cast<Function>(symbol(name));
    }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    void* m_handle = nullptr;
};

// The function fn of library, with the type its header declares, by its exported name: the name
// after the header's own renaming (ICU's u_tolower is u_tolower_72).
#define WF_LIBRARY_FUNCTION(library, fn) (library).function<decltype(&fn)>(WF_LIBRARY_SYMBOL_NAME(fn))
#define WF_LIBRARY_SYMBOL_NAME(fn) WF_LIBRARY_SYMBOL_TEXT(fn)
#define WF_LIBRARY_SYMBOL_TEXT(fn) #fn
