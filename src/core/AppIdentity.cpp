/*
 * Holds the single process-wide AppIdentity, allocated on first use, and fills it with this
 * program's names and build values.
 */
#include "core/AppIdentity.h"

#include "core/buildIdentity.h"

AppIdentity& getAppIdentity() {
    // Never destroyed: threads that outlive the entry may still read it.
    static AppIdentity* const identity = new AppIdentity;
    return *identity;
}

void setAppIdentity() {
    // Every field is assigned, so a reset to AppIdentity{} followed by this call gives the same
    // values as the first call.
    AppIdentity& identity = getAppIdentity();
    identity.version = wrenfoldVersion();
    identity.buildNumber = WF_BUILD_NUMBER;
    identity.productName = "Wrenfold";
    identity.appDataFolderName = "Wrenfold";
    identity.optionsFileName = "Wrenfold_options.ini";
    identity.logFolderName = "";
    identity.listDrivesInLogHeader = true;
    identity.retainedLogs = 1;
}
