/*
 * Keeps the process's single engine and builds it at most once; a second call only warns.
 */
#include "enginesetup.hxx"

#include "jack.hxx"
#include "logger.hxx"

Jack* jack = nullptr;

bool setupEngine(const std::string& name, bool perTrackOutputs)
{
  if (jack) {
    VESKO_WARN("JACK instance already exists!");
    return true;
  }
  jack = Jack::build(name, perTrackOutputs);
  return jack != nullptr;
}
