#include "app/qvWrenfold_Main.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/commandStubs.h"
#include "app/switchTable.h"
#include "core/AppIdentity.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/qvLogging.h"

int wWinMain(int argc, char* argv[])
{
    setAppIdentity();
    WrenfoldDebugOptions& options = getWrenfoldDebugOptions();
    options.load();
    if (options.logLevel != qvLogLevels::DESACTIVATED)
        initLogging(options.logLevel, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                    stub_getFilesOrFolderToAddInLogZip);

    int result = 0;
    try {
        if (argc < 2) {
            result = stub_launchWrenfoldGUI(false);
        } else {
            std::vector<qvUtf8String> args(argv + 1, argv + argc);
            result = processFromCommandLine(args);
        }
    } catch (const std::exception& exception) {
        std::cerr << exception.what() << std::endl;
        result = 1;
    } catch (const std::string& text) {
        std::cerr << text << std::endl;
        result = 2;
    } catch (...) {
        std::cerr << "Un unknown exception happened" << std::endl;
        result = 3;
    }
    QV_LOG(qvLogLevels::INFO, "End of program - returning resultCode : " + std::to_string(result));
    return result;
}
