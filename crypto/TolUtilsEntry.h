// Flat entry points around single utility operations. Each makes its own
// factory and utility object and releases both before it returns.
#pragma once

// The 64-digit key text of a user's password into keyTextOut (65 bytes); the
// status of TypV2Utils::BuildHexPassword, or -96 when an object cannot be had.
int BuildHexPassword(const char* password, char* keyTextOut);

// TypV2Utils::ExtractSmallValueFromXMLLight as a flat call; -96 when an object
// cannot be had.
int tol2ExtractSmallValueFromXMLLight(const char* text, const char* tag, long occurrence, char* valueOut,
                                      long start, long limit);
