/*
 * Prints tagged log lines to stdout, coloured by level with ANSI escapes; debug lines appear only
 * while the verbose flag is set.
 */
#include "logger.hxx"

#include <cstdarg>
#include <atomic>
#include <cstdio>

namespace
{
// Relaxed ordering is enough: the flag guards no other data, only its own value must be seen.
std::atomic<bool> verbose{false};
}

void setLogVerbose(bool on) { verbose.store(on, std::memory_order_relaxed); }

bool logVerbose() { return verbose.load(std::memory_order_relaxed); }

void log_message(int level, const char* tag, const char* /*file*/, const char* function,
                 int line, const char* format, ...)
{
  if (level == LOG_DEBUG && !logVerbose())
    return;
  switch (level) {
  case LOG_PLAIN:
    break;
  case LOG_WARN:
    printf("[\033[1;33m%s\033[0m] %s:%i: ", tag, function, line);
    break;
  case LOG_ERROR:
    printf("[\033[1;31m%s\033[0m] %s:%i: ", tag, function, line);
    break;
  case LOG_DEBUG:
    printf("[\033[36m%s\033[0m] %s:%i: ", tag, function, line);
    break;
  default:
    printf("[\033[1;32m%s\033[0m] %s:%i: ", tag, function, line);
    break;
  }
  // Resets the colour before the message; a LOG_PLAIN line gets this reset and no prefix.
  printf("\033[0m");
  if (format) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
  }
  printf("\n");
}
