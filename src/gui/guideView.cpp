/*
 * Finds and opens the guide library once per process and hands out its entry as a
 * GuideViewFactory.
 */
#include "gui/guideView.h"

#include "core/programModules.h"
#include "platform/dynamicLibrary.h"
#include "platform/filesystem.h"

GuideViewFactory loadGuideViewFactory() {
    static const GuideViewFactory factory = [] {
        // The first folder that holds the file decides. A failed open or a missing symbol there
        // gives null without trying later folders, and that null result is cached like any other.
        for (const std::string& folder : getModuleFolders()) {
            const std::string path = folder + kGuideLibraryFileName;
            if (!platform::fileSystem().exists(path)) continue;
            std::string error;
            platform::LibraryHandle library = platform::openLibrary(path, error);
            // Kept open for the rest of the process: the view's code lives there.
            return library ? reinterpret_cast<GuideViewFactory>(platform::librarySymbol(library, kGuideViewEntryName))
                           : GuideViewFactory();
        }
        return GuideViewFactory();
    }();
    return factory;
}
