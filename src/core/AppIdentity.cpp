#include "core/AppIdentity.h"

AppIdentity& getAppIdentity() {
    // Never destroyed: threads that outlive the entry may still read it.
    static AppIdentity* const identity = new AppIdentity;
    return *identity;
}

void setAppIdentity() {
    AppIdentity& identity = getAppIdentity();
    identity.version = AppVersion(3, 2, 5, 0);
    identity.buildNumber = 432;
    identity.productName = "Wrenfold";
    identity.appDataFolderName = "Wrenfold";
    identity.optionsFileName = "Wrenfold_options.ini";
    identity.logFolderName = "";
    identity.listDrivesInLogHeader = true;
    identity.retainedLogs = 1;
}
