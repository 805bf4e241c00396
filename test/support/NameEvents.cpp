// NameEvents.cpp
#include "support/NameEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

// Opens a non-blocking inotify watch on one directory; each Read() drains the kernel's queue onto
// the end of one growing list, and KindsOf() filters that list by name. If the watch cannot be
// set, the descriptor stays -1, Valid() is false and the list stays empty.
NameEvents::NameEvents(const std::string& cr_directory)
{
    mv_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mv_fd >= 0 && ::inotify_add_watch(mv_fd, cr_directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(mv_fd);
        mv_fd = -1;
    }
}

NameEvents::~NameEvents()
{
    if (mv_fd >= 0) {
        ::close(mv_fd);
    }
}

const std::vector<NameEvents::Event>& NameEvents::Read()
{
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(struct inotify_event) char v_buffer[16 * 1024];
    for (;;) {
        const ssize_t v_length = mv_fd >= 0 ? ::read(mv_fd, v_buffer, sizeof(v_buffer)) : -1;
        if (v_length <= 0) {
            return mv_events; // nothing more queued (EAGAIN), or no watch
        }
        for (ssize_t v_at = 0; v_at < v_length;) {
            const auto* cp_event = reinterpret_cast<const struct inotify_event*>(v_buffer + v_at);
            if (cp_event->len > 0 && (cp_event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                mv_events.push_back({(cp_event->mask & IN_CREATE) != 0 ? "create" : "moved_to", cp_event->name});
            }
            // Records vary in length: a 16-byte header with a name field of 16 bytes puts the next
            // one 32 bytes on.
            v_at += static_cast<ssize_t>(sizeof(struct inotify_event) + cp_event->len);
        }
    }
}

std::vector<std::string> NameEvents::KindsOf(const std::string& cr_name)
{
    std::vector<std::string> v_kinds;
    for (const Event& cr_event : Read()) {
        if (cr_event.mv_name == cr_name) {
            v_kinds.push_back(cr_event.mv_kind);
        }
    }
    return v_kinds;
}

} // namespace testsupport
