// The send worker: one message with at most one picture.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "VeskWorker.h"
#include "Window1Store.h"

class Window1Core;

class threadsend : public VeskWorker {
 public:
  explicit threadsend(Window1Core& window);
  ~threadsend() override;

  // Why the last sendmessage handed nothing over: the attachment, or the quit, which ended the
  // encipherment (the message's fields are set then, for the close to keep it).
  enum class Refusal { none, unreadable, toolarge, stopped };

  // Last reply; read by the main thread only at stage 10.
  std::string fsendresult;
  // 0 idle, 1 prepared (run pending or under way), 10 reply ready, 100 reply taken in.
  std::atomic<int64_t> fsendetape{0};
  // The clear send block of the current message.
  std::string fmessagetsend;
  std::string fpayload;
  // The attachment handed over (empty: none) and the bytes read from it at prepare, which are
  // the bytes sent and the bytes stored (none when the file was absent).
  std::filesystem::path fpj;
  std::optional<std::string> fpjbytes;
  // The composer's text handed over with the current message, and the identity it goes under.
  std::string ftext;
  std::string fidentity;
  Refusal frefusal = Refusal::none;
  // Whether the accepted message's record (and picture) is on the disk: written by the run
  // itself as soon as the service accepts, read by the main thread at stage 10.
  bool fstored = false;
  std::string fsentrecord;
  // Whether the message last handed over (or whose encipherment the quit ended) is still without
  // the service's acceptance: set as it is handed over, cleared only by an accepted reply.
  std::atomic<bool> funaccepted{false};
  // Ends the request under way. Not the window's stop: a close waits a while for the answer.
  std::atomic<bool> fstop{false};
  std::chrono::milliseconds ftimeout{10000};

  void Event_Run() override;
  // Main thread: builds and enciphers the send block, stage 1. False when nothing was handed
  // over (an attachment that exists but cannot be read, or grew past the size limit: nothing
  // else changed; the encipherment ended by the quit): then frefusal tells why.
  bool sendmessage(const std::string& text, const std::filesystem::path& pj, const std::string& dest);
  void sending();
  bool isbusy() const { return fsendetape.load() == 1; }
  // Main thread, the run not under way: the message last handed over when the service has not
  // accepted it, whatever ended its run (no server answering, a reply cut or too slow, an error,
  // the stop, the quit before it went), as the composer held it; its picture's bytes in fpjbytes.
  std::optional<VeskUnconfirmedSend> unaccepted() const;
  static std::string getfileextension(const std::string& name);
  static std::string getextensiontype(const std::string& ext);

 private:
  Window1Core& fwindow;
};
