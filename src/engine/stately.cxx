/*
 * Ties a save participant to its state manager: destruction leaves the manager's list and each
 * answer is counted there. Without a manager these do nothing.
 */
#include "stately.hxx"

#include "event.hxx"
#include "eventqueue.hxx"
#include "logger.hxx"
#include "statemanager.hxx"

Stately::Stately(StateManager* sm) : manager(sm)
{
  if (!manager)
    VESKO_ERROR("%s", "Stately made without a state manager: it takes no part in saves");
}

Stately::~Stately()
{
  if (manager)
    manager->unregisterStately(this);
}

void Stately::success()
{
  if (manager)
    manager->answered(true);
}

void Stately::error(const char* /*message*/)
{
  if (manager)
    manager->answered(false);
}
