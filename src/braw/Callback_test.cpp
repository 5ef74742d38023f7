/*
 * Tests the trim callbacks with FakeJob, a job whose user data lookup can be made to fail and
 * which counts its releases. The tests check that progress values reach the record unchanged and
 * that only TrimComplete releases the job. They also check that the result code and the watch are
 * updated only when the record can be read, and that exceptions thrown from a progress function
 * are swallowed.
 */
#include "braw/Callback.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "braw/braw_testkit.h"

namespace {

// A job that hands out its user data, or fails to, and counts its releases.
class FakeJob : public IBlackmagicRawJob {
public:
    void* userData = nullptr;
    HRESULT userDataResult = S_OK;
    int releases = 0;

    HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    // Counts each release and never deletes the job, because the tests create it on the stack.
    ULONG Release() override {
        ++releases;
        return 0;
    }
    HRESULT Submit() override { return S_OK; }
    HRESULT Abort() override { return S_OK; }
    // The comma expression stores the pointer and returns S_OK.
    HRESULT SetUserData(void* data) override { return userData = data, S_OK; }
    HRESULT GetUserData(void** data) override {
        // On failure *data is left as it was; trimRecordOf checks the code before it uses the
        // pointer.
        if (userDataResult == S_OK) *data = userData;
        return userDataResult;
    }
};

TEST(TrimCallbacks, progressValuesReachTheRecordUnchanged) {
    BrawStandInEnv env;
    std::vector<float> seen;
    TrimJobUserData record;
    // The comma expression records the value and returns 1 as the int that the callback type
    // needs.
    record.progressCallback = [&](float value) { return seen.push_back(value), 1; };
    FakeJob job;
    job.userData = &record;
    qvBRAW_Manager_Callback callback;
    for (float value : {10.0f, 10.0f, 5.5f, 100.0f})
        callback.TrimProgress(&job, value);
    EXPECT_EQ(seen, (std::vector<float>{10.0f, 10.0f, 5.5f, 100.0f}));
    // Progress calls never release the job; only TrimComplete does.
    EXPECT_EQ(job.releases, 0);
    EXPECT_NE(env.log().find("| TrimProgress|Callback TrimProgress called with progress 5.5\n"), std::string::npos);

    EXPECT_FALSE(record.watch.hasEnded());
    callback.TrimComplete(&job, S_OK);
    // S_OK is stored as 0, replacing the record's starting value of 1.
    EXPECT_EQ(record.resultCode.load(), 0);
    EXPECT_TRUE(record.watch.hasEnded());
    EXPECT_EQ(job.releases, 1);
}

TEST(TrimCallbacks, unreadableUserDataLeavesTheFailureAndStillReleasesTheJob) {
    BrawStandInEnv env;
    int calls = 0;
    TrimJobUserData record;
    record.progressCallback = [&](float) { return ++calls; };
    FakeJob job;
    job.userData = &record;
    job.userDataResult = E_FAIL;
    qvBRAW_Manager_Callback callback;
    callback.TrimProgress(&job, 50.0f);
    callback.TrimComplete(&job, S_OK);
    // Because the user data could not be read, the progress function is never called and the
    // result keeps its starting value of 1. The watch never ends, yet the job is still released
    // once.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(record.resultCode.load(), 1);
    EXPECT_FALSE(record.watch.hasEnded());
    EXPECT_EQ(job.releases, 1);
}

TEST(TrimCallbacks, nothingEscapesACallback) {
    BrawStandInEnv env;
    TrimJobUserData record;
    record.progressCallback = [](float) -> int { throw std::runtime_error("tracker failed"); };
    FakeJob job;
    job.userData = &record;
    qvBRAW_Manager_Callback callback;
    EXPECT_NO_THROW(callback.TrimProgress(&job, 1.0f));
    // A record with no progress function must be skipped without any call being made.
    TrimJobUserData empty;  // no progress function
    job.userData = &empty;
    EXPECT_NO_THROW(callback.TrimProgress(&job, 1.0f));
    // With null user data, GetUserData still returns S_OK, and trimRecordOf then returns null, so
    // nothing is stored.
    job.userData = nullptr;
    EXPECT_NO_THROW(callback.TrimComplete(&job, E_FAIL));
    EXPECT_EQ(job.releases, 1);
}

TEST(TrimCallbacks, failedJobResultIsStored) {
    BrawStandInEnv env;
    TrimJobUserData record;
    FakeJob job;
    job.userData = &record;
    qvBRAW_Manager_Callback callback;
    callback.TrimComplete(&job, E_INVALIDARG);
    // A failing result is stored unchanged and still ends the watch.
    EXPECT_EQ(record.resultCode.load(), E_INVALIDARG);
    EXPECT_TRUE(record.watch.hasEnded());
}

}  // namespace
