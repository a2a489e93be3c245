// Links that the windows hand to the default browser.
#pragma once

#include <QString>

// Opens link in the default browser when it is an http or https address with a host; any other
// text is not opened. True when it was handed over.
bool veskopenweblink(const QString& link);
