/*
 * Starts the program: sets the app identity, installs the support-archive content provider and
 * loads the debug options, then starts the logger unless logging is off. It then runs either the
 * settings window or one command under runCatchingExceptions, logs the exit code and returns it.
 */
#include "app/qvWrenfold_Main.h"

#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/switchTable.h"
#include "core/AppIdentity.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/qvLogging.h"
#include "core/supportArchiveState.h"
#include "platform/terminationCleanup.h"
#include "support/archiveContent.h"

int runCatchingExceptions(const std::function<int()>& work) {
    try {
        return work();
    } catch (const std::exception& exception) {
        std::cerr << exception.what() << std::endl;
        return 1;
    } catch (const std::string& text) {
        std::cerr << text << std::endl;
        return 2;
    } catch (...) {
        std::cerr << "Un unknown exception happened" << std::endl;
        return 3;
    }
}

int wWinMain(int argc, char* argv[]) {
    // A panel that stops reading the progress lines must not end a job halfway: writes fail instead.
    platform::ignoreWriteFailureSignals();
    setAppIdentity();
    // Installed before initLogging, which is handed this same provider.
    supportArchiveContentProvider() = getFilesOrFolderToAddInLogZip;
    WrenfoldDebugOptions& options = getWrenfoldDebugOptions();
    options.load();
    // With logging off no logger is started, though the closing log line is still issued.
    if (options.logLevel != qvLogLevels::DESACTIVATED)
        initLogging(options.logLevel, "Wrenfold_Desktop.log", HostId(HostId::Desktop), wrenfoldVersion(),
                    supportArchiveContentProvider());

    const int result = runCatchingExceptions([argc, argv] {
        if (argc < 2) return launchWrenfoldGUI({});
        // argv + 1 drops the program path, so args[0] is the first argument the user passed.
        std::vector<qvUtf8String> args(argv + 1, argv + argc);
        return processFromCommandLine(args);
    });
    QV_LOG(qvLogLevels::INFO, "End of program - returning resultCode : " + std::to_string(result));
    return result;
}
