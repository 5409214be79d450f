#pragma once
// The process log (standard error, one locked write per record) and the console (standard output,
// one write per call, no lock).
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest::etc {

// Process-log records: "YYYY/MM/DD HH:MM:SS " + text + "\n", written whole under one lock.
void WriteLogRecord(std::string_view text);
// Plain text on standard error, under the process log's lock so it never splits a record.
void StderrWrite(std::string_view text);
// One write of the text to standard output.
void ConsoleWrite(std::string_view text);
// True when standard output is a terminal (colours in the server's lines).
bool ConsoleIsTerminal();

void OkLog(std::string_view s);                           // "[OK]: " + s
void AokLog(std::string_view s);                          // "[Velmor-OK]: " + s
void LogStr(std::string_view index, std::string_view s);  // "[Log]: " + index + " @ " + s

// Each writes LogStr(index, t) and returns t.
std::string FuncRun(std::string_view index,
                    std::string_view funcname);  // " Function Run from " + funcname + " "
std::string FuncRunErr(std::string_view index,
                       std::string_view funcname);  // " Function Run Error in " + funcname + " "
std::string JsonFormatErr(
    std::string_view index,
    std::string_view structname);  // " Json Format mismatches in " + structname + " "

// Record "[Cnd]: " + index + " @ " + s + " * " + err; returns Error{s + " * " + err}.
Error LogErr(std::string_view index, std::string_view s, const MaybeError& err);
// Record and result "[Error]: " + s + " (Err): " + err.
Error ErrLog(std::string_view s, const MaybeError& err);

}  // namespace velmor_rest::etc
