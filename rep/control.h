// Control messages: a reply addressed to the mail door itself instead of a
// person. Its subject is a command that changes the caller's queue, his
// last-read pointer in the reply's conference, or his "New Bulletins" and
// "New Files" settings. Control messages are never posted, logged or
// entered into the duplicate table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rep/context.h"
#include "store/records.h"

namespace satchel::rep {

// True when the addressee names the mail door: after blanks are trimmed at
// both ends, it is "Qmail", "Dovetail" or "Satchel" in any case. A second
// word ("Satchel Door") makes it an ordinary addressee. The text may be the
// raw 25-character field (up to its NUL) or the capitalised addressee.
bool rep_is_control(std::string_view addressee);

// The note a reply or control message in `conference` gets when the caller
// may not post there (qwk::caller_may_post: membership of a restricted
// conference, else his security level against the posting level), or null
// when he may.
const char *rep_posting_refusal(const store::ConferenceRecord &conference, const store::UserConfEntry &entry,
                                std::int16_t security);

// The lines a change of the caller's queue shows him (without the line
// end): `conference` is 0-based and shown from 1.
std::string rep_dropped_line(std::int32_t conference);
std::string rep_added_line(std::int32_t conference);
std::string rep_pointer_line(std::int32_t pointer);

// Carries out the command in `subject` (the reply's subject as import takes
// it: at most 25 characters) for the reply's conference `conference`
// (0-based, as the packet numbers it). `high` is the conference's high_msg
// as import read it for this reply; pointers are kept within 0..high.
//
// Commands, the first that matches wins: "BLTS ON", "BLTS OFF",
// "FILES ON", "FILES OFF" (whole text), "RESET" and anything after it,
// "DROP" (whole text), "ADD" (whole text), "ADD" and anything after it.
// Any other text is ignored without a message. The message shown for each
// command is in colour 12.
//
// Every change is made on the caller's record as it is in the file at that
// moment, under one lock from the read to the write (user_update /
// usersup_update), so a field another node changes meanwhile is kept.
// A conference outside the supplement record is ignored.
void rep_control(RepContext &ctx, std::int32_t conference, std::string_view subject, std::int32_t high);

}  // namespace satchel::rep
