// Why the Kel reader walks a file's records from its start instead of
// through its info area: each leads the message "..., info area missing: N
// records recovered from the start of the file" the conversion ends with.
// Shared by the info-area steps and the record walk.
#pragma once

namespace telvan::application::medra::kel_cause {

constexpr const char* kTooShortForLocator = "Kel file too short for a locator";
constexpr const char* kLocatorUnreadable = "Kel locator unreadable";
constexpr const char* kLocatorOutside = "Kel locator points outside the file";
constexpr const char* kInfoAreaUndecodable = "Kel info area undecodable";

}  // namespace telvan::application::medra::kel_cause
