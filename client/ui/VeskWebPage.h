// Web pages set up before their window is first shown.
#pragma once

class QWebEnginePage;
class QWebEngineProfile;

// The web engine's command line, added to QTWEBENGINE_CHROMIUM_FLAGS before the engine starts
// (before the application object is made): V8 without its JIT (no code generated at run time in
// the renderers; the management page loads about as fast, see docs/performance.md), and WebRTC
// without UDP, hence without STUN or TURN over UDP, which no request interceptor sees.
void veskwebengineflags();

// Sets page up at once, with its renderer's widget in the view. That widget draws through
// OpenGL: added to a window already shown, it makes the toolkit replace the window's native
// window with another (the window flashes on the desktop). A page is otherwise set up only
// once its view is shown, or at its first load.
void vesksetuppage(QWebEnginePage* page);

// Deletes profile once the engine is done with the pages of it just deleted: the engine ends a
// page in steps run later from the event loop, and those steps still use the profile.
void veskreleaseprofile(QWebEngineProfile* profile);

// What the web views left to the event loop, done at once: the engine's end of their pages, then
// the profiles given to veskreleaseprofile. Every program with web views calls it before its
// application object goes: after that no event loop runs, and a profile still alive when the
// application ends is torn down with the engine's own end, which then uses what the windows
// freed. An engine whose pages never finished a load is first let finish starting (one empty
// document, at most 10 s). Returns the number of those profiles still alive (0).
int veskendwebpages();
