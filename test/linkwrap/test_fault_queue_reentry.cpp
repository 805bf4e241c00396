// The fault queue when its own lock fails: the lock failure files a fault itself, and that
// second filing must not enter the queue again (it would fail the same way, for ever).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "DURedEzo_ErrorInfo.h"
#include "SyscallFaults.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

TEST(FaultQueueReentry, FailedQueueLockIsLoggedOnceAndTheQueueWorksAfterwards)
{
    // In a child process: a recursion would end it on a stack overflow.
    EXPECT_EXIT(
        {
            FaultReportQueue::ClearForTest();
            testsupport::LogCapture v_log(2);
            {
                linkwrap::FailMutexLock v_fail(FaultReportQueue::GetQueueMutex(), EINVAL);
                FaultReportQueue::SetErrorInfo(errorCamera, FixedString("lost while the lock fails"));
            }
            const size_t v_lock_lines = v_log.Count("fail in pthread_mutex_lock. err = 22");
            const bool v_reported = v_log.Contains(
                "An error occurred in ServerMethodCommDriver::SetErrorInfo. (fail in pthread_mutex_lock. err = 22)");
            const size_t v_queued_while_failing = FaultReportQueue::GetQueuedCount();
            FaultReportQueue::SetErrorInfo(errorCamera, FixedString("queued again"));
            const size_t v_queued_after = FaultReportQueue::GetQueuedCount();
            std::fprintf(stderr, "lock lines %zu, reported %d, queued %zu then %zu\n", v_lock_lines,
                         v_reported ? 1 : 0, v_queued_while_failing, v_queued_after);
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "lock lines 2, reported 1, queued 0 then 1");
}
