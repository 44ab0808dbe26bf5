#include "app/app.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "access/gate.h"
#include "access/host_rule.h"
#include "access/key_store.h"
#include "access/pairing.h"
#include "access/settings.h"
#include "app/banner.h"
#include "assets/library.h"
#include "broadcast/broadcast.h"
#include "broadcast/chapter_list.h"
#include "broadcast/password.h"
#include "broadcast/scene_switch.h"
#include "broadcast/tally.h"
#include "change/pipeline.h"
#include "config/defaults.h"
#include "config/server.h"
#include "handlers/access_handlers.h"
#include "handlers/asset_handlers.h"
#include "handlers/broadcast_handlers.h"
#include "handlers/chapter_handlers.h"
#include "handlers/client_handlers.h"
#include "handlers/csv_handlers.h"
#include "handlers/flow_handlers.h"
#include "handlers/history_handlers.h"
#include "handlers/image_handlers.h"
#include "handlers/json_handlers.h"
#include "handlers/score_handlers.h"
#include "handlers/show_handlers.h"
#include "handlers/system_handlers.h"
#include "handlers/update_handlers.h"
#include "http/file_server.h"
#include "http/router.h"
#include "http/server.h"
#include "platform/host_name.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "realtime/hub.h"
#include "realtime/inbox.h"
#include "realtime/server_clock.h"
#include "show/stinger_cover.h"
#include "show/timed_changes.h"
#include "update/checker.h"
#include "util/browser.h"
#include "util/http.h"
#include "util/log.h"
#include "util/periodic.h"
#include "watch/folder_watch.h"

namespace tarv::app {

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(3);
constexpr auto kHubTick = std::chrono::milliseconds(250);
// How often freed memory goes back to the system (see platform/memory.h).
constexpr auto kMemoryReturn = std::chrono::seconds(30);

// A number of milliseconds from the environment variable `name`, from `least`
// to `most`, for tests; `otherwise` when it is unset or out of range.
std::chrono::milliseconds millisecondsFromEnvironment(const std::string& name, int least, int most,
                                                      std::chrono::milliseconds otherwise) {
  const auto text = platform::GetEnv(name);
  if (!text) return otherwise;
  int ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc() || end != text->data() + text->size() || ms < least || ms > most) {
    return otherwise;
  }
  return std::chrono::milliseconds(ms);
}

// The WebSocket ping interval: TARV_PING_INTERVAL_MS (100 to 600000) in
// tests, else the hub's own.
std::chrono::milliseconds pingInterval() {
  return millisecondsFromEnvironment("TARV_PING_INTERVAL_MS", 100, 600'000,
                                     realtime::kPingInterval);
}

// The server's limits. Other devices together may hold half of the
// descriptors that the process may open: the other half stays for this
// machine's pages, WebSockets and files. Tests shorten the time limits
// with TARV_IDLE_LIMIT_MS, TARV_HEAD_LIMIT_MS and TARV_BODY_STALL_MS (100 to
// 600000), and lengthen the time that one write to a WebSocket client may
// take with TARV_WRITE_TIME_LIMIT_MS (1000 to 3600000) when they read late
// on purpose.
http::ServerOptions serverOptions() {
  http::ServerOptions options;
  options.maxOtherDeviceConnections = platform::RaiseOpenFileLimit() / 2;
  options.maxConnectionsPerAddress =
      std::min(options.maxConnectionsPerAddress, options.maxOtherDeviceConnections);
  auto fromEnvironment = [](const std::string& name, std::chrono::milliseconds otherwise) {
    return millisecondsFromEnvironment(name, 100, 600'000, otherwise);
  };
  options.idleLimit = fromEnvironment("TARV_IDLE_LIMIT_MS", options.idleLimit);
  options.headLimit = fromEnvironment("TARV_HEAD_LIMIT_MS", options.headLimit);
  options.bodyStallLimit = fromEnvironment("TARV_BODY_STALL_MS", options.bodyStallLimit);
  options.writeTimeLimit = millisecondsFromEnvironment("TARV_WRITE_TIME_LIMIT_MS", 1000, 3'600'000,
                                                       options.writeTimeLimit);
  return options;
}

// The folders whose changes the pages hear of: each image category, the
// fonts and the CSV files.
std::vector<watch::FolderWatch::Folder> watchedFolders(const config::Paths& paths) {
  std::vector<watch::FolderWatch::Folder> folders;
  for (const auto* folder : {&paths.TeamImgDir, &paths.LogoImgDir, &paths.MemberImgDir,
                             &paths.BottomImgDir, &paths.StingerImgDir, &paths.StandingImgDir}) {
    folders.push_back({"imgs/" + folder->filename().string(), *folder});
  }
  folders.push_back({"fonts", paths.FontDir});
  folders.push_back({"csv", paths.CsvDir});
  return folders;
}

// What the assets API writes: the image categories with the extensions
// that their listing shows (the stinger's videos with a limit of their
// own), the fonts and the CSV files.
std::vector<assets::Kind> assetKinds(const config::Paths& paths) {
  std::vector<assets::Kind> kinds;
  for (const auto& [category, directory] : handlers::imageDirectories(paths)) {
    std::vector<assets::Kind::OwnLimit> ownLimits;
    if (category == "stinger") ownLimits.push_back({".webm", assets::kMaxVideoBytes, "videos"});
    kinds.push_back({"imgs/" + category, directory.Directory,
                     directory.SupportedExtensions.empty() ? handlers::supportedImageExtensions
                                                           : directory.SupportedExtensions,
                     assets::kMaxImageBytes, directory.Recursive, "images", std::move(ownLimits)});
  }
  kinds.push_back({"fonts",
                   paths.FontDir,
                   {".ttf", ".otf", ".woff", ".woff2"},
                   assets::kMaxFontBytes,
                   false,
                   "fonts",
                   {}});
  kinds.push_back({"csv", paths.CsvDir, {".csv"}, assets::kMaxCSVBytes, false, "CSV files", {}});
  return kinds;
}

bool alwaysBlocks(const http::Request&) { return true; }

// The banner's word on who reaches the server from the network.
std::string_view accessNote(access::Mode mode) {
  switch (mode) {
    case access::Mode::kPaired:
      return "paired devices only (pair them in the controller's Access panel)";
    case access::Mode::kLocal:
      return "off, this machine only (server.access is \"local\"; set it to \"lan\" or "
             "\"paired\" in the controller's Settings and restart)";
    case access::Mode::kLan:
      break;
  }
  return {};
}

http::Handler serveFrom(std::shared_ptr<const http::FileServer> files) {
  return
      [files = std::move(files)](const http::Request& r, http::Response& w) { files->Serve(r, w); };
}

// A route of files: on the blocking pool, but on the I/O thread for a file
// served a moment ago (see http::RecentFiles).
void handleFiles(http::Router& mux, std::string pattern, http::Handler handler,
                 http::RecentFiles& recent) {
  mux.Handle(
      std::move(pattern),
      [&recent, handler = std::move(handler)](const http::Request& r, http::Response& w) {
        handler(r, w);
        if (w.status == 200 || w.status == 206 || w.status == 304) recent.Served(r.path);
      },
      [&recent](const http::Request& r) { return !recent.Recent(r.path); });
}

// The stop sequence run by the first stop signal: WebSocket clients first
// (the HTTP server does not wait for upgraded connections), then the
// listener and the requests in flight, within the limit. Shared with the
// signal thread, which may outlive `Run`.
class StopSequence {
 public:
  StopSequence(http::Server& server, realtime::Hub& hub) : server_(&server), hub_(&hub) {}

  void Run() {
    std::lock_guard lock(mu_);
    if (server_ == nullptr) return;
    log::Event("TARV-Server shutting down...");
    hub_->CloseAll();
    if (Error e = server_->Shutdown(kShutdownLimit)) {
      log::Event("TARV-Server shutdown error: " + e.message());
    } else {
      log::Event("TARV-Server stopped");
    }
  }

  // Waits for a stop in progress to finish; later signals do nothing.
  void Disarm() {
    std::lock_guard lock(mu_);
    server_ = nullptr;
    hub_ = nullptr;
  }

 private:
  std::mutex mu_;  // held for a whole stop
  http::Server* server_;
  realtime::Hub* hub_;
};

}  // namespace

Error ensureFiles(const config::Paths& paths) {
  for (const auto* folder :
       {&paths.PublicDir, &paths.DataDir, &paths.CsvDir, &paths.JsonDir, &paths.ImgsDir,
        &paths.FontDir, &paths.TeamImgDir, &paths.LogoImgDir, &paths.MemberImgDir,
        &paths.BottomImgDir, &paths.StingerImgDir, &paths.StandingImgDir}) {
    if (Error e = store::EnsureDir(*folder)) return e;
  }
  const struct {
    const std::filesystem::path& file;
    json::Value (*fallback)();
  } documents[] = {
      {paths.StateFile, config::DefaultState},
      {paths.AppConfigFile, config::DefaultAppConfig},
      {paths.ControllerConfigFile, config::DefaultControllerConfig},
      {paths.OverlayConfigFile, config::DefaultOverlayConfig},
  };
  for (const auto& document : documents) {
    if (Error e = store::EnsureJSONFile(document.file, document.fallback())) return e;
  }
  return {};
}

// Puts a document read from its file into the store, under the version the
// history knew it by when it is the same, else as a change of its own.
void adopt(store::JSONStore& store, history::History& history, const std::string& key,
           json::Value document) {
  if (const auto known = history.KnownVersion(key, document)) {
    store.Set(key, json::MakeDocument(std::move(document)), *known);
    return;
  }
  store.Set(key, json::MakeDocument(std::move(document)));
  const store::Versioned stored = store.GetVersioned(key);
  history.Add(key, history.Latest(key), stored.document, stored.version, history::By::kLoad,
              "server", realtime::NowMillis());
}

int loadDocuments(const config::Paths& paths, store::JSONStore& store, history::History& history) {
  adopt(store, history, "state", store::LoadJSONFile(paths.StateFile, config::DefaultState()));

  json::Value appConfig = store::LoadJSONFile(paths.AppConfigFile, config::DefaultAppConfig());
  const config::ResolvedPort resolved = config::ResolveServerPort(appConfig);
  if (resolved.error) {
    log::Event("Invalid server port in app-config.json (" + resolved.error.message() +
               "). Using default port " + std::to_string(config::DefaultServerPort) + ".");
  }
  adopt(store, history, "config:app", std::move(appConfig));

  adopt(store, history, "config:controller",
        store::LoadJSONFile(paths.ControllerConfigFile, config::DefaultControllerConfig()));
  adopt(store, history, "config:overlay",
        store::LoadJSONFile(paths.OverlayConfigFile, config::DefaultOverlayConfig()));
  return resolved.port;
}

Error Run() {
  // Before any thread starts, so that every thread leaves the stop signals
  // to the signal watcher.
  platform::BlockStopSignals();
  platform::KeepFreeMemoryReturnable();
  // The server's clock starts here: everything after reads it.
  realtime::ServerNowMillis();
  auto initialized = config::InitPaths();
  if (!initialized) return initialized.error();
  const config::Paths& paths = initialized.value();
  if (Error e = ensureFiles(paths)) return e;

  history::History history(paths.HistoryFile);
  history.Open(realtime::NowMillis());
  // Churn (joins, big documents, answers) leaves freed memory in the
  // allocator's hands; given back now and then, the resident size follows
  // what is in use.
  const util::Periodic memoryReturns(kMemoryReturn, [] { platform::ReturnFreeMemory(); });
  store::JSONStore jsonStore;
  jsonStore.VersionsAbove(history.NewestVersion());
  const int serverPort = loadDocuments(paths, jsonStore, history);
  const access::Settings accessSettings = access::ReadSettings(*jsonStore.Get("config:app"));
  for (const auto& warning : accessSettings.warnings) log::Event(warning);
  access::KeyStore pairingKey(paths.DataDir / "pairing.key");
  // Paired devices are checked on the I/O thread: their key is read now.
  if (accessSettings.mode == access::Mode::kPaired) {
    if (Error e = pairingKey.Load()) log::Event("access: " + e.message());
  }
  access::Gate gate(accessSettings.mode,
                    access::AllowedHosts(platform::ThisMachineName(), accessSettings.allowedHosts),
                    pairingKey);

  // TARV_NO_IO_URING: broadcasts one socket at a time, as where the
  // system offers no io_uring.
  realtime::Hub hub(!platform::GetEnv("TARV_NO_IO_URING").has_value(), pingInterval());
  // What the pages tell the server: an overlay's stinger reaching its cover point.
  show::StingerCover stingerCover(
      [&jsonStore] { return show::StingerRequestOf(*jsonStore.Get("state")); },
      [&hub](const json::Value& payload) { hub.NotifyControllers("stinger:covered", payload); });
  // Who hears of a cover taken (OBS's scene switch): set before the server serves.
  std::function<void(const show::StingerCover::Cover&)> onCover;
  realtime::Inbox inbox;
  inbox.On("stinger:cover", {"overlay"},
           [&stingerCover, &onCover](const realtime::Sender& sender, const json::Value& payload) {
             const auto cover = stingerCover.Report(sender.id, payload, realtime::NowMillis(),
                                                    show::StingerCover::Clock::now());
             if (cover && onCover) onCover(*cover);
           });
  // An overlay in OBS's browser source says whether it is on program.
  inbox.On("overlay:on-air", {"overlay"},
           [&hub](const realtime::Sender& sender, const json::Value& payload) {
             const json::Value* active = payload.Find("active");
             if (active != nullptr && active->IsBool()) hub.SetOnAir(sender.id, active->AsBool());
           });
  // Every page sets its clock by the server's.
  inbox.On("clock:ping", {}, [&hub](const realtime::Sender& sender, const json::Value& payload) {
    if (auto pong = realtime::ClockPong(payload, realtime::ServerNowMillis())) {
      hub.Reply(sender.id, "clock:pong", *pong);
    }
  });
  hub.Listen(inbox);
  http::Router mux;
  // Every request and upgrade passes the gate before its route.
  mux.SetAdmission([&gate](const http::Request& r, http::Response& w) { return gate.Admit(r, w); });

  update::Checker updateChecker{std::string(kVersion), std::string(UpdateInfoURL())};
  const bool checkForUpdatesOnStartup =
      handlers::shouldCheckForUpdates(*jsonStore.Get("config:controller"));
  if (!checkForUpdatesOnStartup) updateChecker.Disable();
  handlers::UpdateHandler updateHandler(updateChecker, hub);
  change::Pipeline changes(jsonStore, hub, history);
  handlers::JSONHandler jsonHandler(jsonStore, changes, history);
  handlers::HistoryHandler historyHandler(jsonHandler);

  const handlers::JSONResource state{"state", paths.StateFile, "state"};
  // A timer's end and a lower third going off: done by the server itself,
  // at once for what fell due while it was stopped.
  show::TimedChanges timedChanges(changes, jsonStore, state);
  // The show's moments while OBS streams or records.
  broadcast::ChapterList chapterList(changes, state);
  mux.Handle("/api/chapters", handlers::HandleChapters(jsonStore));
  mux.Handle("/", [](const http::Request& r, http::Response& w) {
    if (!handlers::AnswerNoHistory(r, w)) handlers::HandleRoot(r, w);
  });
  mux.Handle("/api/health", handlers::HandleHealth);
  mux.Handle("/api/access-info", handlers::HandleAccessInfo(serverPort, accessSettings.mode));
  // The key file may be read or made at the first pairing request.
  mux.Handle("/pair", access::HandlePair(gate), alwaysBlocks);
  mux.Handle("/api/pairing", access::HandlePairing(gate, pairingKey, serverPort), alwaysBlocks);
  mux.Handle("/api/pairing/reset", access::HandlePairingReset(gate, pairingKey, serverPort),
             alwaysBlocks);
  mux.Handle("/api/update", [&updateHandler](const http::Request& r, http::Response& w) {
    updateHandler.HandleState(r, w);
  });
  // A check request answers when the check ends. The one that runs the fetch
  // blocks for it: apart from the requests that wait on the disk.
  mux.HandleLater(
      "/api/update/check",
      [&updateHandler](const http::Request& r, http::Response& w, http::Done done) {
        updateHandler.HandleCheck(r, w, std::move(done));
      },
      alwaysBlocks, /*waitsLong=*/true);
  mux.Handle(
      "/api/update/open-download-page",
      [&updateHandler](const http::Request& r, http::Response& w) {
        updateHandler.HandleOpenDownloadPage(r, w);
      },
      alwaysBlocks);
  const std::pair<std::string, handlers::JSONResource> documentRoutes[] = {
      {"/api/tarv", state},
      {"/api/state", state},
      {"/api/config/app", {"config:app", paths.AppConfigFile, "config:app"}},
      {"/api/config/controller",
       {"config:controller", paths.ControllerConfigFile, "config:controller"}},
      {"/api/config/overlay", {"config:overlay", paths.OverlayConfigFile, "config:overlay"}},
  };
  for (const auto& [route, resource] : documentRoutes) {
    auto document = jsonHandler.Handle(resource);
    mux.Handle(route, std::move(document.reads), std::move(document.changes),
               handlers::JSONHandler::Blocks);
    mux.Handle(route + "/value", jsonHandler.HandleValue(resource));
    mux.HandleLater(route + "/add", jsonHandler.HandleAdd(resource),
                    handlers::JSONHandler::AddBlocks);
    mux.Handle(route + "/history", historyHandler.HandleHistory(resource));
    mux.HandleLater(route + "/revert", historyHandler.HandleRevert(resource),
                    handlers::HistoryHandler::RevertBlocks);
  }
  // The score action of button panels, which knows the set's format.
  mux.HandleLater("/api/score", handlers::HandleScore(jsonHandler, state), handlers::ScoreBlocks);
  // The show's flow: scenes, timers, up next and lower thirds.
  handlers::FlowHandler flowHandler(changes, jsonStore, state);
  mux.HandleLater("/api/scene", flowHandler.HandleScene(), handlers::FlowHandler::Blocks);
  mux.HandleLater("/api/timers/", flowHandler.HandleTimers(), handlers::FlowHandler::Blocks);
  mux.HandleLater("/api/up-next/load", flowHandler.HandleUpNext(), handlers::FlowHandler::Blocks);
  mux.HandleLater("/api/lower-thirds/", flowHandler.HandleLowerThirds(),
                  handlers::FlowHandler::Blocks);
  // The link to OBS: its password apart from every document, its settings
  // followed as they change.
  broadcast::PasswordStore obsPassword(paths.DataDir / "obs.key");
  if (Error e = obsPassword.Load()) log::Event("broadcast: " + e.message());
  broadcast::Broadcast broadcast(jsonStore, hub, obsPassword);
  broadcast.Watch(changes);
  handlers::BroadcastHandler broadcastHandler(broadcast);
  mux.Handle("/api/broadcast", broadcastHandler.HandleState());
  mux.Handle("/api/broadcast/password", broadcastHandler.HandlePassword(),
             handlers::BroadcastHandler::PasswordBlocks);
  mux.HandleLater("/api/broadcast/scene", broadcastHandler.HandleScene());
  mux.HandleLater("/api/broadcast/replay", broadcastHandler.HandleReplay());
  // What the desk does with the link: the show's scene carried to OBS's,
  // the overlay's tally, the chapters of a stream or recording.
  broadcast::Link& obsLink = broadcast.link();
  const auto callOBS = [&obsLink](std::string type, json::Value data,
                                  broadcast::Link::Reply reply) {
    obsLink.Call(std::move(type), std::move(data), std::move(reply));
  };
  broadcast::SceneSwitch sceneSwitch(
      callOBS, [&obsLink] { return obsLink.State().programScene; },
      [&broadcast] { broadcast.Changed(); });
  {
    const store::Versioned stored = jsonStore.GetVersioned("state");
    sceneSwitch.Begin(*stored.document, stored.version);
  }
  onCover = [&sceneSwitch](const show::StingerCover::Cover& cover) {
    sceneSwitch.Covered(cover.requestId, cover.at, cover.steadyAt);
  };
  broadcast::Tally tally(
      callOBS, [serverPort] { return broadcast::ThisMachineNow(serverPort); },
      [&broadcast] { broadcast.Changed(); });
  tally.Configure(broadcast::PickedInputs(*jsonStore.Get("config:app")));
  broadcast.AddMembers([&sceneSwitch, &tally](json::Object& answer) {
    answer.Set("tally", tally.Value());
    answer.Set("lastSwitch", sceneSwitch.LastSwitch());
  });
  changes.Watch(
      [&sceneSwitch, &tally, &jsonStore](const std::string& key, const store::Versioned& stored) {
        if (key == "state") {
          sceneSwitch.StateStored(*stored.document, stored.version, *jsonStore.Get("config:app"));
        } else if (key == "config:app") {
          tally.Configure(broadcast::PickedInputs(*stored.document));
        }
      });
  obsLink.OnEvent([&sceneSwitch, &tally, &chapterList](const std::string& type,
                                                       const json::Value& data,
                                                       std::chrono::steady_clock::time_point at) {
    sceneSwitch.Event(type, data, at);
    tally.Event(type, data);
    broadcast::FollowOutputs(chapterList, type, data, at);
  });
  obsLink.OnConnected([&sceneSwitch, &tally, &chapterList, &obsLink] {
    sceneSwitch.Connected();
    tally.Connected();
    const broadcast::Snapshot s = obsLink.State();
    const std::int64_t now = realtime::NowMillis();
    chapterList.Running(s.streaming, now - s.streamingSince, s.recording, now - s.recordingSince,
                        realtime::ServerNowMillis());
  });
  handlers::ShowHandler showHandler(
      jsonHandler,
      {documentRoutes[1].second, documentRoutes[2].second, documentRoutes[3].second,
       documentRoutes[4].second},
      [&gate](const http::Request& r) { return gate.IsThisMachine(r); });
  mux.Handle(
      "/api/show",
      [&showHandler](const http::Request& r, http::Response& w) { showHandler.Handle(r, w); },
      handlers::ShowHandler::Blocks);
  mux.Handle("/api/csv/", handlers::HandleCsv(paths.CsvDir), alwaysBlocks);
  mux.Handle("/api/images/", handlers::HandleImageFiles(handlers::imageDirectories(paths)),
             alwaysBlocks);
  // Files written or removed through the assets API are told of at once,
  // with a version that grows as the folder watch's do.
  std::atomic<std::int64_t> lastAssetVersion{0};
  assets::Library assetLibrary(assetKinds(paths), [&hub,
                                                   &lastAssetVersion](std::string_view folder) {
    std::int64_t version = lastAssetVersion.load();
    std::int64_t next = 0;
    do {
      next = std::max(version + 1, realtime::NowMillis());
    } while (!lastAssetVersion.compare_exchange_weak(version, next));
    hub.Notify("files:change", json::Object::FromMembers({{"folder", folder}, {"version", next}}));
  });
  if (const std::size_t left = assetLibrary.RemoveLeftovers(); left > 0) {
    log::Event("assets: removed " + std::to_string(left) +
               " unfinished upload(s) left by the last run");
  }
  handlers::AssetHandler assetHandler(assetLibrary);
  mux.Handle("/api/assets", util::Inert([&assetHandler](const http::Request& r, http::Response& w) {
               assetHandler.HandleList(r, w);
             }),
             alwaysBlocks);
  mux.HandleStreamed("/api/assets/",
                     util::Inert([&assetHandler](const http::Request& r, http::Response& w) {
                       assetHandler.Handle(r, w);
                     }),
                     alwaysBlocks, handlers::AssetHandler::Streams,
                     [&assetHandler](const http::Request& r, http::Response& w) {
                       return assetHandler.OpenUpload(r, w);
                     });
  mux.Handle("/api/clients", handlers::HandleClients(hub));
  mux.Handle("/ws",
             gate.TrackUpgrades([&jsonStore, &hub](const http::Request& r, http::Response& w) {
               hub.HandleWebSocket(r, w,
                                   {{"state:init", jsonStore.Get("state")},
                                    {"config:app:init", jsonStore.Get("config:app")},
                                    {"config:controller:init", jsonStore.Get("config:controller")},
                                    {"config:overlay:init", jsonStore.Get("config:overlay")}});
             }));
  // The mounts only serve files: a method that would store or remove one is
  // refused, with where the operator's files are changed.
  const auto publicFileServer = std::make_shared<const http::FileServer>(paths.PublicDir);
  http::RecentFiles recentFiles;
  const auto pages = [&publicFileServer] {
    return util::ReadOnly("this URL only serves the program's own pages",
                          util::NoCache(serveFrom(publicFileServer)));
  };
  handleFiles(mux, "/controller/", pages(), recentFiles);
  handleFiles(mux, "/overlay/", pages(), recentFiles);
  handleFiles(mux, "/shared/", pages(), recentFiles);
  const auto imageFiles = std::make_shared<const http::FileServer>(paths.ImgsDir);
  const auto fontFiles = std::make_shared<const http::FileServer>(paths.FontDir);
  // What an operator puts in these folders is served as what it is, never
  // run as a page of this server (an SVG may hold script).
  const auto operatorFiles = [](std::string prefix, std::shared_ptr<const http::FileServer> files) {
    return util::ReadOnly(
        "this URL only serves files; upload or remove them through /api/assets/<kind>/<name>",
        util::StripPrefix(std::move(prefix), util::NoCache(util::Inert(serveFrom(files)))));
  };
  handleFiles(mux, "/imgs/", operatorFiles("/imgs/", imageFiles), recentFiles);
  handleFiles(mux, "/fonts/", operatorFiles("/fonts/", fontFiles), recentFiles);

  http::Server server(mux, serverOptions());
  if (Error e = accessSettings.mode == access::Mode::kLocal ? server.ListenLoopback(serverPort)
                                                            : server.Listen(serverPort)) {
    return e;
  }

  // Pings, heartbeats, silent clients and the client list; then the data
  // folders that the pages show, one notice per burst of changes.
  const util::Periodic hubTicks(kHubTick, [&hub] { hub.Tick(realtime::Hub::Clock::now()); });
  const watch::FolderWatch folderWatch(
      watchedFolders(paths), [&hub](std::string_view folder, std::int64_t version) {
        hub.Notify("files:change",
                   json::Object::FromMembers({{"folder", folder}, {"version", version}}));
      });

  // Once this run holds the port: a second start on the same folder that
  // finds the port taken changes nothing of the first one's.
  timedChanges.Start();
  broadcast.Start();

  const auto stop = std::make_shared<StopSequence>(server, hub);
  platform::WatchStopSignals([stop] { stop->Run(); });
  server.Start();
  log::Event("TARV-Server listening on " + server.Address());
  printStartupBanner(serverPort, accessNote(accessSettings.mode));
  // The server serves whether or not a browser opens: a failure is not even logged.
  util::OpenBrowser(getControllerURL(serverPort));

  std::thread startupCheck;
  if (checkForUpdatesOnStartup) {
    startupCheck = std::thread([&updateHandler] { updateHandler.CheckAndNotify(); });
  }

  // Ended through a stop signal: no error once its shutdown has finished.
  Error served = server.Wait();
  stop->Disarm();
  // Requests still waiting on OBS are answered while their connections are
  // there.
  broadcast.Stop();
  // A check still running ends now rather than at its time limit.
  updateChecker.Abandon();
  // No client may join once the threads are gone; the hub then lets go of
  // the connections before the server that owns their sockets goes.
  server.Stop();
  // The server's own changes end before the last saves are waited for.
  timedChanges.Stop();
  // A save that a change is still waiting for is written before the hub,
  // whose clients it may tell of a failure, goes.
  jsonStore.WaitForSaves();
  hub.CloseAll();
  if (startupCheck.joinable()) startupCheck.join();
  return served;
}

}  // namespace tarv::app
