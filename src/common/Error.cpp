/*
 * Counts errors and warnings in static totals and prints them on standard output unless quiet.
 * summarize prints the totals and returns the status; terminate prints them and ends the run with
 * an ExitRequest.
 */
#include "Error.h"

#include <iostream>

#include "Entry.h"

int Error::cErrors = 0;
int Error::cWarnings = 0;
bool Error::cQuiet = false;
bool Error::cVerbose = false;

void Error::report(Type kind, const std::string &, const std::string &message, bool fatal) {
  if (kind == warning) {
    ++cWarnings;
    // Counted even when not shown: a warning prints only in verbose mode.
    if (!cQuiet && cVerbose) std::cout << "Warning - " << message << '\n';
  } else if (kind == error) {
    ++cErrors;
    if (!cQuiet) std::cout << "Error - " << message << '\n';
  }
  if (!cQuiet) std::cout.flush();
  // A fatal report ends the run with status -1 after the summary.
  if (fatal) terminate(-1);
}

void Error::report(Type kind, const std::string &where, const std::ostringstream &message, bool fatal) {
  report(kind, where, message.str(), fatal);
}

void Error::warnAlways(const std::string &, const std::string &message) {
  ++cWarnings;
  if (cQuiet) return;
  std::cout << "Warning - " << message << '\n';
  std::cout.flush();
}

int Error::summarize(int status) {
  if (!cQuiet) {
    std::cout.flush();
    // lastOutput clears a failed state of std::cout, so the totals still go out.
    std::ostream &out = tova::lastOutput();
    out << "Errors    : " << cErrors << '\n';
    if (cVerbose) out << "Warnings  : " << cWarnings << '\n';
    out << '\n';
  }
  return status;
}

void Error::terminate(int status) { tova::exitWith(summarize(status)); }
