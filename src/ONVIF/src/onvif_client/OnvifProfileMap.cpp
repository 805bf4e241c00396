// OnvifProfileMap.cpp
#include "OnvifProfileMap.h"

#include <stdexcept>

#include "OnvifConstants.h"

namespace ONVIFCommunicationLib {

namespace {

// Keeps the client's own media profiles, with an entry for each row of VideoEncodingProfileTable,
// and matches them with those the camera lists. ResetAndName gives the entries their tokens,
// MarkFound swaps in the camera's record where a token matches, and RecordToken and Replace store
// later changes. The readers use at(), so the entry must exist or they throw std::out_of_range.
// Nothing here locks.
template <class CONFIG>
void SetToken(std::optional<CONFIG>& r_config, const std::string& cr_token)
{
    // A configuration that is already there keeps its other fields; only the token changes.
    if (!r_config.has_value()) {
        r_config.emplace();
    }
    r_config->mv_Token = cr_token;
}

} // namespace

void ProfileMap::ResetAndName(const std::string& cr_base_name)
{
    for (const auto& cr_row : VideoEncodingProfileTable) {
        mv_entries[cr_row.first] = Entry();
    }
    mv_base_name = cr_base_name;
    for (auto& r_entry : mv_entries) {
        // The suffix keeps the tokens apart while the name is shared: base name "cam" gives tokens
        // "cam_JPEG" and "cam_H264", both named "cam".
        r_entry.second.mv_Profile.mv_Token = cr_base_name + "_" + VideoEncodingProfileTable.at(r_entry.first).mv_NameSuffix;
        r_entry.second.mv_Profile.mv_Name = cr_base_name;
    }
}

void ProfileMap::Replace(int v_key, const ProfileDt& cr_profile)
{
    // Unlike at(), this creates a missing entry. Use only keys of VideoEncodingProfileTable,
    // because ResetAndName looks up every entry's key there and would throw.
    Entry& r_entry = mv_entries[v_key];
    r_entry.mv_Profile = cr_profile;
    // Lets the next MarkFound match this entry again.
    r_entry.mv_Found = false;
}

const ProfileMap::Entry& ProfileMap::at(int v_key) const
{
    return mv_entries.at(v_key);
}

const std::string& ProfileMap::ProfileToken(int v_key) const
{
    return at(v_key).mv_Profile.mv_Token;
}

std::optional<std::string> ProfileMap::VideoEncoderToken(int v_key) const
{
    const ProfileDt& cr_profile = at(v_key).mv_Profile;
    if (!cr_profile.mv_VideoEncoderConfiguration.has_value()) {
        return std::nullopt;
    }
    return cr_profile.mv_VideoEncoderConfiguration->mv_Token;
}

std::optional<std::string> ProfileMap::AudioEncoderToken(int v_key) const
{
    const ProfileDt& cr_profile = at(v_key).mv_Profile;
    if (!cr_profile.mv_AudioEncoderConfiguration.has_value()) {
        return std::nullopt;
    }
    return cr_profile.mv_AudioEncoderConfiguration->mv_Token;
}

// Returns an empty string, not nullopt, when there is no PTZ configuration.
std::string ProfileMap::PtzToken(int v_key) const
{
    const ProfileDt& cr_profile = at(v_key).mv_Profile;
    return cr_profile.mv_PTZConfiguration.has_value() ? cr_profile.mv_PTZConfiguration->mv_Token : std::string();
}

bool ProfileMap::IsFound(int v_key) const
{
    return at(v_key).mv_Found;
}

void ProfileMap::RecordToken(int v_key, ProfileConfigKind v_kind, const std::string& cr_token)
{
    ProfileDt& r_profile = mv_entries.at(v_key).mv_Profile;
    switch (v_kind) {
    case ProfileConfigKind::VideoEncoder: SetToken(r_profile.mv_VideoEncoderConfiguration, cr_token); break;
    case ProfileConfigKind::AudioEncoder: SetToken(r_profile.mv_AudioEncoderConfiguration, cr_token); break;
    case ProfileConfigKind::VideoSource: SetToken(r_profile.mv_VideoSourceConfiguration, cr_token); break;
    case ProfileConfigKind::AudioSource: SetToken(r_profile.mv_AudioSourceConfiguration, cr_token); break;
    case ProfileConfigKind::Ptz: SetToken(r_profile.mv_PTZConfiguration, cr_token); break;
    }
}

void ProfileMap::MarkFound(const std::vector<ProfileDt>& cr_profiles)
{
    for (const ProfileDt& cr_listed : cr_profiles) {
        bool v_all_found = true;
        for (auto& r_entry : mv_entries) {
            // Entries already found are skipped, so the first of two listed profiles with the same
            // token wins.
            if (!r_entry.second.mv_Found && r_entry.second.mv_Profile.mv_Token == cr_listed.mv_Token) {
                r_entry.second.mv_Profile = cr_listed;
                r_entry.second.mv_Found = true;
            }
            v_all_found = v_all_found && r_entry.second.mv_Found;
        }
        // Stops once no entry is left to match: with "cam_H264", "cam_JPEG" and "x" listed, "x" is
        // never examined.
        if (v_all_found) {
            return;
        }
    }
}

} // namespace ONVIFCommunicationLib
