// The one-second loop, the poll starter and the poll intake.
#include "Window1Core.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

void Window1Core::vie() {}

void Window1Core::viecheck() {}

void Window1Core::intakepoll() {}
