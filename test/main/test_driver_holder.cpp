// test_driver_holder.cpp
// The driver holders of the event thread: what Get, Exists and Require hand out for a
// shared and a unique driver, and that a replaced driver goes outside the shared mutex.
#include "DURedEzo_DriverHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "DURedEzo_ErrorInfo.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

struct Driver {
    virtual ~Driver() = default;
};

// What a probing driver found when it went.
struct Probe {
    std::thread mv_asker;              // joined by the test, after the release
    std::atomic<bool> mv_answered{false};
    bool mv_mutex_was_free = false;
};

// A driver whose destructor asks, from another thread, a holder that shares the mutex:
// the answer comes within the wait only when the mutex is free while the driver goes.
struct ProbingDriver : Driver {
    ProbingDriver(const DriverHolder<std::shared_ptr<Driver>>& cr_neighbour, Probe& r_probe)
        : mr_neighbour(cr_neighbour), mr_probe(r_probe)
    {
    }
    ~ProbingDriver() override
    {
        const DriverHolder<std::shared_ptr<Driver>>* p_neighbour = &mr_neighbour;
        Probe* p_probe = &mr_probe;
        mr_probe.mv_asker = std::thread([p_neighbour, p_probe] {
            p_neighbour->Exists();
            p_probe->mv_answered = true;
        });
        const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!mr_probe.mv_answered && std::chrono::steady_clock::now() < v_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mr_probe.mv_mutex_was_free = mr_probe.mv_answered.load();
    }
    const DriverHolder<std::shared_ptr<Driver>>& mr_neighbour;
    Probe& mr_probe;
};

} // namespace

TEST(DriverHolderTest, SharedAndUniqueDriversAreHandedOutAndRequired)
{
    std::mutex v_mutex;
    DriverHolder<std::shared_ptr<Driver>> v_shared(v_mutex);
    DriverHolder<std::unique_ptr<Driver>> v_unique(v_mutex);
    EXPECT_FALSE(v_shared.Exists());
    EXPECT_EQ(nullptr, v_shared.Get());
    EXPECT_EQ(nullptr, v_unique.Get());

    FaultReportQueue::ClearForTest();
    try {
        v_unique.Require("src/main/x.cpp", 42, "this->mp_x.get() != nullptr");
        ADD_FAILURE() << "no exception";
    } catch (const AssertFailedException& cr_e) {
        const char* cp_expected = "((this->mp_x.get() != nullptr) == false) at L.42 in \"src/main/x.cpp\"";
        EXPECT_NE(nullptr, std::strstr(cr_e.what(), cp_expected)) << cr_e.what();
    }
    EXPECT_EQ(1U, FaultReportQueue::GetQueuedCount());
    FaultReportQueue::ClearForTest();

    auto p_driver = std::make_shared<Driver>();
    v_shared.Set(p_driver);
    EXPECT_TRUE(v_shared.Exists());
    EXPECT_EQ(p_driver, v_shared.Require(__FILE__, __LINE__, "shared"));
    EXPECT_EQ(2, p_driver.use_count()) << "the holder co-owns it";
    std::shared_ptr<Driver> v_handed = v_shared.Get();
    v_shared.Set(nullptr);
    EXPECT_EQ(2, p_driver.use_count()) << "what was handed out stays alive";

    auto p_owned = std::make_unique<Driver>();
    Driver* p_raw = p_owned.get();
    v_unique.Set(std::move(p_owned));
    EXPECT_EQ(p_raw, v_unique.Get()) << "a unique driver is lent, not shared";
}

TEST(DriverHolderTest, ReplacedDriverGoesOutsideTheSharedMutex)
{
    std::mutex v_mutex;
    DriverHolder<std::shared_ptr<Driver>> v_holder(v_mutex);
    DriverHolder<std::shared_ptr<Driver>> v_neighbour(v_mutex);
    Probe v_probe;
    v_holder.Set(std::make_shared<ProbingDriver>(v_neighbour, v_probe));
    v_holder.Set(std::make_shared<Driver>()); // the probing driver goes here
    v_probe.mv_asker.join();
    EXPECT_TRUE(v_probe.mv_mutex_was_free) << "the replaced driver was released under the holder mutex";
}
