/*
 * Gives each controller a distinct number from a counter starting at 0.
 */
#include "controller.hxx"

int Controller::privateID = 0;

Controller::Controller() : ID(privateID++) {}
