// The local stand-in service, seen from a C++ test: starts vesk_service.py in a fresh state
// folder, talks to it over its JSON control channel, and quits it when the test ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class VeskTestService {
 public:
  // Starts python3 vesk_service.py; with host "vesk-service.test" the servers' URLs name that
  // host, which only the tests' proxy resolves (VeskTestProxy.h).
  explicit VeskTestService(int messageservers = 3, const std::string& host = "");
  ~VeskTestService();                                // quits, waits, removes its state
  VeskTestService(const VeskTestService&) = delete;
  VeskTestService& operator=(const VeskTestService&) = delete;

  // True once the service is up and answering.
  bool ok() const;
  // Base URL of a server ("d1", "d2", "m1".., "a1"), ends with "/"; "" for an unknown name.
  std::string url(const std::string& server) const;
  // The test CA's PEM file: give it to the HTTPS client as its further trusted certificates.
  std::string cafile() const;
  // The service's certificate "serveur.vesk.a.118.pem".
  std::string servicecert() const;
  // The service's state folder.
  std::filesystem::path statedir() const;
  // One command, its answer ({"ok": false, "error": ...} when the service is gone).
  nlohmann::json command(const nlohmann::json& cmd);
  // The request log of one server, or of all servers ("" : each entry has "server"), in
  // arrival order.
  std::vector<nlohmann::json> requests(const std::string& server = "");
  // How many requests to endpoint ("vesksend.php") server has logged.
  size_t asked(const std::string& server, const std::string& endpoint);
  // A "VeskComposants" folder in dir holding the three programs of this build and the service
  // certificate; returns its path followed by "/".
  std::string makecomponents(const std::filesystem::path& dir) const;

  // The raw bytes of a logged request (its "raw" field decoded), and its body.
  static std::string raw(const nlohmann::json& request);
  static std::string body(const nlohmann::json& request);

 private:
  bool readline(std::string& line, int timeoutms);
  void stop();

  pid_t fpid = -1;
  int fin = -1;   // the service's standard input
  int fout = -1;  // the service's standard output
  std::string fpending;
  std::filesystem::path fstate;
  std::map<std::string, std::string> furls;
  std::string fca;
  std::string fservicecert;
  bool fok = false;
  std::mutex fmutex;
};
