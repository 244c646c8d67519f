#pragma once
// Process-wide error and warning reporting with the end-of-run summary.

#include <sstream>
#include <string>

class Error {
public:
  // Of a fixed type, so that any other value a caller hands over is one too: report
  // counts and prints nothing for it.
  enum Type : int { error = 0, warning = 1 };

  static void verbose(bool on) { cVerbose = on; }
  static void quiet(bool on) { cQuiet = on; }
  static bool isQuiet() { return cQuiet; }
  static int errors() { return cErrors; }
  static int warnings() { return cWarnings; }

  // where names the reporting operation for the caller's bookkeeping; it is never printed.
  static void report(Type kind, const std::string &where, const std::string &message, bool fatal = false);
  static void report(Type kind, const std::string &where, const std::ostringstream &message,
                     bool fatal = false);
  static void report(Type kind, const std::string &where, const char *message, bool fatal = false) {
    report(kind, where, std::string(message), fatal);
  }

  // A warning that shows without verbose mode too (never when quiet): a fault of the
  // system that the run goes on past, but whose mark on the outputs the user must see.
  static void warnAlways(const std::string &where, const std::string &message);

  // Prints the summary and ends the run with status (see tova::exitWith).
  [[noreturn]] static void terminate(int status);
  // Prints the summary and gives status back: a program's body ends a run that came to
  // its end by returning this, and unwinds nothing, which terminate, for runs broken
  // off deep inside, must. The summary is the run's last output (tova::lastOutput).
  static int summarize(int status);

private:
  static int cErrors;
  static int cWarnings;
  static bool cQuiet;
  static bool cVerbose;
};
