/*
 * Tallies the success and error answers that all Stately objects give to a save, and calls
 * allAnswered on their manager once the tally reaches its count.
 */
#include "stately.hxx"

#include "event.hxx"
#include "eventqueue.hxx"
#include "logger.hxx"
#include "statemanager.hxx"

int Stately::saveSuccess = 0;
int Stately::saveErrors = 0;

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
  saveSuccess++;
  checkCompletion();
}

void Stately::error(const char* /*message*/)
{
  saveErrors++;
  checkCompletion();
}

void Stately::checkCompletion()
{
  // Without a manager, or while the answers are still short of the count, nothing happens.
  if (!manager || saveSuccess + saveErrors < manager->count())
    return;
  manager->allAnswered();
}
