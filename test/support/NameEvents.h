// NameEvents.h
// What happened to the names of one directory, as inotify tells it: a test sees whether a
// file came into being under its own name (created there, then written) or was renamed into
// place whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class NameEvents
{
public:
    // One event: "create" (IN_CREATE) or "moved_to" (IN_MOVED_TO), and the name it concerns.
    struct Event {
        std::string mv_kind;
        std::string mv_name;
    };

    /// Starts watching the directory (which must exist). Valid() tells whether it could.
    explicit NameEvents(const std::string& cr_directory);
    ~NameEvents();
    NameEvents(const NameEvents&) = delete;
    NameEvents& operator=(const NameEvents&) = delete;

    bool Valid() const { return mv_fd >= 0; }
    /// Every event queued so far (never waits), oldest first, added to those read before.
    const std::vector<Event>& Read();
    /// The kinds of the events of one name, in order ("create", "moved_to").
    std::vector<std::string> KindsOf(const std::string& cr_name);

private:
    int mv_fd = -1;
    std::vector<Event> mv_events;
};

} // namespace testsupport
