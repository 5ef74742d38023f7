// The update check's work outside any window, for bench/update_check_bench.sh: downloads the
// changelog archive into folder, reads the entry's number and removes the archive, as the download
// thread does, and prints "VALUE <n>" and "MS <milliseconds of that call>".
//
// usage: update_check_run <archive-url> <entry-name> <folder>

#include <chrono>
#include <iostream>

#include <wx/init.h>

#include "gui/qvUpdateCheck.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: update_check_run <archive-url> <entry-name> <folder>" << std::endl;
        return 2;
    }
    wxInitializer library;
    const qvChangelogRequest request{argv[1], wxString::FromUTF8(argv[2]), std::string(argv[3]) + "/",
                                     "Changelog_Wrenfold.zip"};
    platform::UrlDownloadCancel cancel;
    const auto start = std::chrono::steady_clock::now();
    const qvChangelogOutcome outcome = qvRunChangelogCheck(request, cancel, [] { return true; });
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (outcome.kind != qvChangelogOutcome::Kind::Succeeded) {
        std::cerr << outcome.failure << std::endl;
        return 1;
    }
    std::cout << "VALUE " << outcome.number << "\nMS " << took.count() << std::endl;
    return 0;
}
