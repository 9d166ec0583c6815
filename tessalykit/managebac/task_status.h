#pragma once
// What the status word of a task says. ManageBac shows it in English on a task
// card's badge and on a row of the Tasks and Deadlines list ("Pending",
// "Submitted", "Missing" ...), and keeps showing a task past its due date as
// such after the student handed it in. The program decides from the word
// whether the task still waits for the student.

#include <string_view>

namespace tessalykit::managebac {

// True when the status says the task was handed in or needs nothing more
// from the student ("Submitted", "Completed", "Graded", "Excused" ... in any
// case, with or without "late"); false for an open or missing task, an
// unknown word and no status at all. A negated word ("Not Submitted") is
// never handed in.
bool handed_in(std::string_view status);

}  // namespace tessalykit::managebac
