// test_mainevent_end.cpp
// The end of an event thread: the workers that call back into it stop before its members
// go. A recording manager's cycle runs until it is stopped and uses the event thread's
// pending camera events in every turn (the stand-in below touches them once more when it
// ends, as a cycle ending in its turn does).
#include <gtest/gtest.h>

#include <atomic>

#include "support/MainEventFixture.h"

using namespace maineventtest;

namespace {

class CycleLikeRecording : public IRecordingMng
{
public:
    CycleLikeRecording(IRecordingOwner& r_owner, std::shared_ptr<std::atomic<int>> p_stops)
        : mr_owner(r_owner), mp_stops(std::move(p_stops))
    {
    }
    ~CycleLikeRecording() override { StopRecording(); }
    void StartRecording() override { mv_running = true; }
    bool StopRecording() override
    {
        if (mv_running.exchange(false)) {
            (void)mr_owner.TakeCameraEvents(); // the cycle's last turn
            ++*mp_stops;
        }
        return true;
    }
    bool IsRecording() const override { return mv_running; }

    std::atomic<bool> mv_running{false};

private:
    IRecordingOwner& mr_owner; // borrowed: must outlive the running cycle
    const std::shared_ptr<std::atomic<int>> mp_stops; // stops of a running cycle
};

} // namespace

TEST(MainEventThreadEndTest, RecordingCycleEndsBeforeTheMembersGo)
{
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    auto p_stops = std::make_shared<std::atomic<int>>(0);
    auto p_manager = std::make_shared<CycleLikeRecording>(r_thread, p_stops);
    p_manager->StartRecording();
    r_thread.SetRecordingMng(p_manager);
    std::weak_ptr<CycleLikeRecording> v_weak = p_manager;
    p_manager.reset();
    v_fix.mp_thread.reset();
    EXPECT_TRUE(v_weak.expired());
    EXPECT_EQ(1, p_stops->load()) << "stopped once, while the event thread was whole";
}
