/*
 * Registers each new observer with the time manager it is given, if there is one.
 */
#include "timeobserver.hxx"

#include "timemanager.hxx"

TimeObserver::TimeObserver(TimeManager* timeManager)
{
  if (timeManager)
    timeManager->registerObserver(this);
}
