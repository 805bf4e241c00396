// OnvifProfileMap.h
// The client's two media profiles on the camera (key 0 JPEG, key 1 H264): each entry's
// profile as the camera returned it plus the configuration tokens the client attached,
// and whether the profile was found on the camera. Also the record of one camera profile
// cached at Init. Plain data, guarded by the client's operation lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OnvifTypes.h"

namespace ONVIFCommunicationLib {

// The kinds of configuration a profile-map entry records.
enum class ProfileConfigKind { VideoEncoder, AudioEncoder, VideoSource, AudioSource, Ptz };

class ProfileMap
{
public:
    struct Entry {
        ProfileDt mv_Profile;
        bool mv_Found = false; // found among the camera's profiles by ClearExistedProfiles
    };

    /// One empty entry per key of the profile table, each named: profile Name = base name,
    /// token = base name + "_" + the row's name ("ruziZEZ_JPEG").
    void ResetAndName(const std::string& cr_base_name);
    /// Replaces (or inserts) entry v_key by the profile; found becomes false.
    void Replace(int v_key, const ProfileDt& cr_profile);

    // Readers; std::out_of_range for a key without entry.
    const std::string& ProfileToken(int v_key) const;
    std::optional<std::string> VideoEncoderToken(int v_key) const;
    std::optional<std::string> AudioEncoderToken(int v_key) const;
    std::string PtzToken(int v_key) const; // empty when none
    bool IsFound(int v_key) const;
    bool HasEntry(int v_key) const { return mv_entries.count(v_key) != 0; }
    const std::string& BaseName() const { return mv_base_name; }

    /// Records a configuration token in entry v_key, creating an empty configuration of
    /// that kind first when the profile has none.
    void RecordToken(int v_key, ProfileConfigKind v_kind, const std::string& cr_token);
    /// Copies each listed profile whose token an unfound entry carries into that entry and
    /// marks it found; stops once every entry is found.
    void MarkFound(const std::vector<ProfileDt>& cr_profiles);

private:
    const Entry& at(int v_key) const;

    std::string mv_base_name;
    std::map<int, Entry> mv_entries;
};

// One camera profile read at Init (only profiles with both a video encoder and a video
// source configuration are cached).
struct CachedProfile {
    std::string mv_ProfileToken;
    std::optional<std::string> mv_VideoEncoderToken;
    std::optional<std::string> mv_Encoding; // as the camera names it, e.g. "H264"
    std::string mv_VideoSourceToken;
    std::string mv_AudioEncoderToken; // empty when none
    std::string mv_AudioSourceToken;  // empty when none
    std::string mv_PtzToken;          // empty when none
};

} // namespace ONVIFCommunicationLib
