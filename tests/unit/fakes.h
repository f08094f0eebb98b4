#pragma once

// In-process stand-ins for the machine, the browser and the driver, on a
// virtual clock, so every path of a run can be driven in microseconds.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "env.h"
#include "fake_filesystem.h"
#include "platform/platform.h"
#include "sending/locator_check.h"
#include "sending/locators.h"
#include "run/runner.h"
#include "sending/webclient.h"
#include "webdriver/session.h"

namespace tovikwap::testing {

using namespace std::chrono_literals;
using TimePoint = platform::Clock::TimePoint;

// "<prefix><n>", as a page numbers what it shows.
inline std::string numbered(const char* prefix, size_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// Console lines and error records in the order they were made:
// "out: ...", "err: ...", "log: ..." (the record's message, without the
// timestamp and line end).
struct Transcript {
  std::vector<std::string> lines;
  std::vector<std::string> with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
};

class FakeClock final : public platform::Clock {
 public:
  TimePoint now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    now_ += duration;
    slept += duration;
  }
  platform::LocalTime local_time() override { return local; }
  // Virtual time since the clock was made.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
  }
  void advance(std::chrono::milliseconds duration) { now_ += duration; }

  platform::LocalTime local{2026, 12, 16, 14, 5, 9};
  std::chrono::milliseconds slept{0};

 private:
  TimePoint now_{};
};

class FakeProcesses final : public platform::ProcessList {
 public:
  Result<std::string> command_lines() override {
    ++calls;
    if (transcript) transcript->lines.push_back("process listing");
    if (failure) return Status::failure(*failure);
    return listing;
  }
  // The listing holds no process of the test.
  Result<std::string> others_command_lines() override { return command_lines(); }
  std::string listing = "chrome.exe --remote-debugging-port=13373 --user-data-dir=x\n";
  std::optional<std::string> failure;
  int calls = 0;
  Transcript* transcript = nullptr;
};

class FakeLauncher final : public platform::Launcher {
 public:
  // The script's path when `script_path` is set.
  Result<std::string> find(const std::string&) override {
    if (!script_path) return Status::failure("not found in the program's folder, the working directory or PATH");
    return *script_path;
  }
  Result<platform::ScriptRun> run_and_wait(const std::string& name) override {
    started.push_back(name);
    if (transcript) transcript->lines.push_back("launch: " + name);
    if (!result.ok()) return result;
    return platform::ScriptRun{kept_in_job};
  }
  platform::JobView own_job() override { return job; }
  Status can_start_outside_jobs() override { return no_outside ? Status::failure(*no_outside) : Status(); }
  Status relay_script(const std::string&, const std::string&, const std::string&) override {
    return Status::failure("not relayed in unit tests");
  }
  std::vector<std::string> started;
  Status result;
  // The job object the program runs in, why WMI cannot start scripts
  // outside it, and why a script ran inside it.
  platform::JobView job;
  std::optional<std::string> no_outside;
  std::optional<std::string> kept_in_job;
  std::optional<std::string> script_path = "/opt/tovikwap/TovikWap.cmd";
  Transcript* transcript = nullptr;
};

class FakeDesktop final : public platform::Desktop {
 public:
  platform::SessionView session() override { return seat; }
  Status available() override { return unavailable ? Status::failure(*unavailable) : Status(); }
  std::optional<platform::WindowId> find_window(const std::string& title_part) override {
    ++finds;
    for (size_t i = 0; i < titles.size(); ++i) {
      if (titles[i].find(title_part) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  bool restore(platform::WindowId window) override {
    restored.push_back(window);
    return restore_works;
  }
  bool activate(platform::WindowId window) override {
    activated.push_back(window);
    return true;
  }
  std::vector<std::string> titles{"(3) WhatsApp - Google Chrome"};
  // A user at the screen, unless a test says otherwise.
  platform::SessionView seat = [] {
    platform::SessionView view;
    view.connection = platform::SessionView::Connection::active;
    view.screen = platform::SessionView::Screen::unlocked;
    return view;
  }();
  std::optional<std::string> unavailable;
  bool restore_works = true;
  int finds = 0;
  std::vector<platform::WindowId> restored, activated;
};

class FakeDialogs final : public platform::Dialogs {
 public:
  void show_error(const std::string& title, const std::string& message) override {
    shown.push_back(title + ": " + message);
  }
  std::vector<std::string> shown;
};

class FakeConsole final : public platform::Console {
 public:
  explicit FakeConsole(Transcript& transcript) : transcript_(transcript) {}
  void out_line(std::string_view text) override { transcript_.lines.push_back("out: " + std::string(text)); }
  void err_line(std::string_view text) override { transcript_.lines.push_back("err: " + std::string(text)); }
  void pass_on(platform::Stream stream, std::string_view bytes) override {
    transcript_.lines.push_back((stream == platform::Stream::out ? "out: " : "err: ") + std::string(bytes));
  }
  // A reader that takes everything, unless `left` holds what it has not
  // taken: then a wait for it comes to nothing until `takes_after` of
  // waiting, when it takes all.
  bool drain(platform::Clock&, std::chrono::milliseconds pause) override {
    pauses.push_back(pause);
    if (left.empty()) return true;
    if (takes_after && pause >= *takes_after) {
      left.clear();
      return true;
    }
    return false;
  }
  std::vector<platform::PendingOutput> untaken() override { return left; }
  void resume(std::vector<platform::PendingOutput> output) override {
    for (auto& part : output) {
      transcript_.lines.push_back(std::string(part.stream == platform::Stream::out ? "out: " : "err: ") + part.text);
      left.push_back(std::move(part));
    }
  }
  std::vector<platform::PendingOutput> left;
  std::optional<std::chrono::milliseconds> takes_after;
  std::vector<std::chrono::milliseconds> pauses;

 private:
  Transcript& transcript_;
};

// A file encoding that keeps UTF-8 as it is; with `ascii_only`, that of a
// code page of ASCII alone, where every other character becomes '?'; with
// `failure`, a conversion that fails.
class FakeFileEncoding final : public platform::FileEncoding {
 public:
  Result<platform::FileText> encode(std::string_view utf8) override {
    if (failure) return Status::failure(*failure);
    platform::FileText text;
    for (const char c : utf8) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 || !ascii_only) {
        text.bytes += c;
      } else if (byte >= 0xC0) {  // a character's first byte
        text.bytes += '?';
        text.exact = false;
      }
    }
    return text;
  }
  bool ascii_only = false;
  std::optional<std::string> failure;
};

// errors.log in memory: keeps the bytes and notes each record's message.
class FakeLogFile final : public platform::AppendFile {
 public:
  FakeLogFile(Transcript& transcript, std::string& bytes) : transcript_(transcript), bytes_(bytes) {}
  Status append(std::string_view bytes) override {
    if (fail) return Status::failure("disk full");
    bytes_ += bytes;
    std::string record(bytes);
    const auto start = record.find(" :: ");
    record = record.substr(start + 4);
    for (size_t at = record.find("\r\n"); at != std::string::npos; at = record.find("\r\n", at)) record.erase(at, 1);
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    transcript_.lines.push_back("log: " + record);
    return Status();
  }
  bool fail = false;

 private:
  Transcript& transcript_;
  std::string& bytes_;
};

class FakeSubprocesses final : public platform::Subprocesses {
 public:
  Result<std::unique_ptr<platform::ChildProcess>> start(const std::string&, const std::vector<std::string>&) override {
    return Status::failure("not available in unit tests");
  }
  Result<std::string> capture_output(const std::string&, const std::vector<std::string>&,
                                     std::chrono::milliseconds) override {
    return Status::failure("not available in unit tests");
  }
};

// A keeper that takes what it is given, or fails with `failure`; `handed`
// is what the run that started it gives the keeper run.
class FakeOutputKeeper final : public platform::OutputKeeper {
 public:
  Status keep(const std::vector<platform::PendingOutput>& output) override {
    kept.push_back(output);
    return failure ? Status::failure(*failure) : Status();
  }
  Result<std::vector<platform::PendingOutput>> take() override {
    if (!handed) return Status::failure("nothing was handed over");
    return *handed;
  }
  std::vector<std::vector<platform::PendingOutput>> kept;
  std::optional<std::string> failure;
  std::optional<std::vector<platform::PendingOutput>> handed;
};

// The lock and its line as a script sets them: `holder` (another job) and
// `others` (waiting jobs), which `on_look` may change as the virtual time
// goes; free when no holder is set. This process is `me`.
class FakeJobLock final : public platform::JobLock {
 public:
  platform::Waiter join() override {
    joined = true;
    return me;
  }
  Result<platform::LockView> look() override {
    ++looks;
    if (on_look) on_look(*this);
    if (failure) return Status::failure(*failure);
    if (blind) return Status::failure("the line cannot be seen");
    platform::LockView view{held ? platform::Holder{me.pid, progress} : holder, others};
    if (joined && !held) view.waiting.push_back(me);
    return view;
  }
  Status try_take() override {
    ++tries;
    if (on_try) on_try(*this);
    if (failure) return Status::failure(*failure);
    if (held) return {};
    if (holder) return Status::failure("another job has the lock", Status::Kind::busy);
    held = true;
    if (transcript) transcript->lines.push_back("lock taken");
    return {};
  }
  void progressed() override {
    if (held) ++progress;
  }
  void release() override {
    if (held && transcript) transcript->lines.push_back("lock released");
    held = false;
  }

  platform::Waiter me{100, 5000};
  std::optional<platform::Holder> holder;
  std::vector<platform::Waiter> others;
  std::function<void(FakeJobLock&)> on_look, on_try;
  std::optional<std::string> failure;
  // A system that shows no line: only the lock itself answers.
  bool blind = false;
  bool joined = false;
  bool held = false;
  std::uint64_t progress = 0;
  int looks = 0;
  int tries = 0;
  Transcript* transcript = nullptr;
};

class FakeLocalPorts final : public platform::LocalPorts {
 public:
  platform::PortOwner listener_owner(std::uint16_t port) override {
    asked.push_back("owner " + std::to_string(port));
    return owner;
  }
  platform::PortReply http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit) override {
    if (on_get) on_get(*this);
    asked.push_back("GET " + std::to_string(port) + path);
    // The transcript shows the browser checks; the tab list read at each
    // session is in `asked`.
    if (transcript && path != "/json/list") transcript->lines.push_back("port " + std::to_string(port));
    limits.push_back(limit);
    if (path == "/json/list") return {answer, status, tab_list};
    if (path.rfind("/json/close/", 0) == 0) {
      auto tabs = nlohmann::json::parse(tab_list);
      const std::string id = path.substr(12);
      tabs.erase(std::remove_if(tabs.begin(), tabs.end(), [&](const nlohmann::json& t) { return t["id"] == id; }),
                 tabs.end());
      tab_list = tabs.dump();
      if (on_tabs_changed) on_tabs_changed(*this);
      return {answer, 200, "Target is closing"};
    }
    return {answer, status, body};
  }
  // PUT /json/new?URL opens a tab: "tab-<n>" after those listed.
  platform::PortReply http_put(std::uint16_t port, const std::string& path, std::chrono::milliseconds) override {
    asked.push_back("PUT " + std::to_string(port) + path);
    if (answer != platform::PortAnswer::answers || path.rfind("/json/new?", 0) != 0) return {answer, 404, ""};
    auto tabs = nlohmann::json::parse(tab_list);
    const nlohmann::json tab = {{"type", "page"}, {"id", numbered("tab-", ++opened + 1)}, {"url", path.substr(10)}};
    tabs.push_back(tab);
    tab_list = tabs.dump();
    if (on_tabs_changed) on_tabs_changed(*this);
    return {answer, 200, tab.dump()};
  }
  // The ids of the page tabs listed.
  std::vector<std::string> page_tabs() const {
    std::vector<std::string> ids;
    for (const auto& tab : nlohmann::json::parse(tab_list)) {
      if (tab["type"] == "page") ids.push_back(tab["id"].get<std::string>());
    }
    return ids;
  }
  platform::PortOwner owner = platform::PortOwner::this_user;
  // A browser's /json/version unless told otherwise.
  platform::PortAnswer answer = platform::PortAnswer::answers;
  long status = 200;
  std::string body = R"({"Browser":"Chrome/143.0.7499.40","Protocol-Version":"1.3"})";
  // The browser's list of its tabs: the web client's, the one its page knows.
  std::string tab_list = R"([{"type":"service_worker","id":"w-1","url":"https://web.whatsapp.com/sw.js"},)"
                         R"({"type":"page","id":"tab-1","url":"https://web.whatsapp.com/"}])";
  // Changes the answer as the virtual time goes.
  std::function<void(FakeLocalPorts&)> on_get;
  // Follows a tab opened or closed (the page's window handles).
  std::function<void(FakeLocalPorts&)> on_tabs_changed;
  int opened = 0;
  std::vector<std::string> asked;
  std::vector<std::chrono::milliseconds> limits;
  Transcript* transcript = nullptr;
};

class FakeDriverManager final : public drivers::DriverManager {
 public:
  Result<std::string> driver_path() override {
    ++calls;
    if (failure) return Status::failure(*failure);
    return path;
  }
  // Answers `planned` (failing like driver_path on `failure`).
  Result<drivers::DriverPlan> plan() override {
    if (failure) return Status::failure(*failure);
    return planned;
  }
  std::string path = "/drivers/chromedriver";
  drivers::DriverPlan planned{drivers::DriverSource::cache, "/drivers/chromedriver", "143.0.7499.40"};
  std::optional<std::string> failure;
  int calls = 0;
};

// A page whose elements show and go on the virtual clock. Element ids are
// the locators' expressions. Every operation but the scripts and the tab
// switches is logged. Each navigation opens a new document, with no text in
// its elements and no messages in its chat; the page's scripts are answered
// as the browser would.
class FakePage final : public webdriver::Session {
 public:
  explicit FakePage(FakeClock& clock) : clock_(clock) {}

  // An outgoing message of the open chat: shown from `shows` on, and sent
  // (its check icon instead of the clock) from `sent` on.
  struct Message {
    // Empty: the page gives it no identity, and a look names it by its
    // position.
    std::string id;
    std::optional<std::string> text;
    std::string shown;
    TimePoint shows{};
    TimePoint sent = TimePoint::max();
  };

  // Another navigation of the tab than the program's (a person, another
  // program): a new document, with none of the elements, texts or messages.
  void navigated_by_someone_else() {
    ++document_;
    clear();
    held_back_.clear();
    text.clear();
    outgoing.clear();
  }
  // The same, `after` from now; `then` lays out the page opened so.
  void navigated_by_someone_else(std::chrono::milliseconds after, std::function<void()> then) {
    someone_navigates_ = {clock_.now() + after, std::move(then)};
  }

  // The element shows `after` from now, for `lasting` (forever when unset),
  // unless it is held back.
  void show(const webdriver::Locator& locator, std::chrono::milliseconds after = 0ms,
            std::optional<std::chrono::milliseconds> lasting = std::nullopt) {
    if (held_back_.count(locator.expression) > 0) return;
    const TimePoint from = clock_.now() + after;
    shown_[locator.expression] = {from, lasting ? from + *lasting : TimePoint::max()};
  }
  void clear() { shown_.clear(); }
  // The element does not show on this document, whatever shows it.
  void hold_back(const webdriver::Locator& locator) {
    held_back_.insert(locator.expression);
    shown_.erase(locator.expression);
  }

  Status navigate(const std::string& url) override {
    time_passes();
    record("navigate " + url);
    if (Status failed = fail_if("navigate"); !failed.ok()) return failed;
    navigated_by_someone_else();
    if (on_navigate) on_navigate(url);
    if (!navigation_fails) return {};
    const std::string why = *std::exchange(navigation_fails, std::nullopt);
    return Status::failure(why);
  }
  Result<webdriver::Element> find_element(const webdriver::Locator& locator) override {
    ++finds;
    clock_.advance(round_trip);
    time_passes();
    if (Status failed = fail_if("find " + locator.expression); !failed.ok()) return failed;
    if (!present(locator.expression)) {
      return Status::failure("no such element: " + locator.expression, Status::Kind::absent);
    }
    return webdriver::Element{locator.expression};
  }
  Status click(const webdriver::Element& element) override {
    time_passes();
    if (auto stale = goes_stale.find(element.id); stale != goes_stale.end() && stale->second > 0) {
      --stale->second;
      return stale_element("stale element reference: element is not attached to the page document");
    }
    if (auto refusal = refusals.find("click " + element.id); refusal != refusals.end()) {
      return Status::failure(refusal->second, Status::Kind::not_performed);
    }
    record("click " + element.id);
    if (Status failed = fail_if("click " + element.id); !failed.ok()) return failed;
    if (!present(element.id)) return stale_element("stale element reference: element is not attached");
    for (auto* reactions : {&acts_on_click, &on_click}) {
      if (auto reaction = reactions->find(element.id); reaction != reactions->end()) reaction->second();
    }
    return {};
  }
  Status send_keys(const webdriver::Element& element, const std::string& keys) override {
    time_passes();
    record("keys " + element.id + " " + keys);
    if (Status failed = fail_if("keys " + element.id); !failed.ok()) return failed;
    text[element.id] += keys;
    typed_into_ = element.id;
    if (auto reaction = acts_on_keys.find(element.id); reaction != acts_on_keys.end()) reaction->second();
    return {};
  }
  Status shift_enter() override {
    record("shift_enter");
    if (Status failed = fail_if("shift_enter"); !failed.ok()) return failed;
    if (!typed_into_.empty()) text[typed_into_] += "\n";
    return {};
  }
  Result<bool> is_displayed(const webdriver::Element& element) override { return present(element.id); }
  Result<bool> is_enabled(const webdriver::Element& element) override { return present(element.id); }
  Result<std::vector<std::string>> window_handles() override {
    if (browser_gone) return session_gone();
    return tabs;
  }
  // Another tab than the one driven shows a document of its own.
  Status switch_to_window(const std::string& handle) override {
    if (browser_gone) return session_gone();
    if (auto it = failures.find("switch"); it != failures.end()) return Status::failure(it->second);
    if (std::find(tabs.begin(), tabs.end(), handle) == tabs.end()) return Status::failure("no such window");
    switched.push_back(handle);
    if (handle != current_tab) {
      current_tab = handle;
      navigated_by_someone_else();
    }
    return {};
  }

  // The driven tab's page crashes, or the tab is closed: ChromeDriver
  // answers every request for it so from then on.
  void crash() { crashed.insert(current_tab); }
  void close_tab() { tabs.erase(std::remove(tabs.begin(), tabs.end(), current_tab), tabs.end()); }
  // Something the page does `after` from now, at its next operation.
  void later(std::chrono::milliseconds after, std::function<void()> what) {
    scheduled_.push_back({clock_.now() + after, std::move(what)});
  }
  Result<nlohmann::json> execute_script(const std::string& script, const nlohmann::json& args) override {
    time_passes();
    if (Status failed = fail_if("script"); !failed.ok()) return failed;
    if (script == page_scripts::kMarkDocument) {
      if (elsewhere) return nlohmann::json(*elsewhere);
      marks_[document_] = args.at(0).get<std::string>();
      return nlohmann::json("");
    }
    if (script == page_scripts::kCarriesMark) return nlohmann::json(marks_[document_] == args.at(0).get<std::string>());
    if (script == page_scripts::kLook) return look(args.at(0).get<std::string>(), args.at(1));
    if (script == page_scripts::kAnswers) return nlohmann::json(true);
    if (script == kCompileLocatorsScript) {
      nlohmann::json refused = nlohmann::json::array();
      for (const auto& entry : args.at(0)) {
        const auto it = uncompilable.find(entry.at(2).get<std::string>());
        if (it != uncompilable.end()) refused.push_back({entry.at(0), it->second});
      }
      return refused;
    }
    return Status::failure("javascript error: unknown script");
  }

  std::function<void(const std::string&)> on_navigate;
  // Set by on_navigate: the navigation fails with this description.
  std::optional<std::string> navigation_fails;
  // What the page does when an element is clicked: `acts_on_click` as the
  // web client does (a send button empties its box), `on_click` what a test
  // adds.
  std::map<std::string, std::function<void()>> acts_on_click, on_click;
  // What the page does when an element is typed into, as the web client
  // does (a file input opens the preview).
  std::map<std::string, std::function<void()>> acts_on_keys;
  // The text each element shows, by its locator's expression; typing adds to it.
  std::map<std::string, std::string> text;
  // The open chat's outgoing messages, oldest first.
  std::vector<Message> outgoing;
  // Expressions the browser cannot compile, with its words.
  std::map<std::string, std::string> uncompilable;
  // Set: the tab shows this address, not the chat the program opened.
  std::optional<std::string> elsewhere;
  // The browser's tabs, and the tabs the program switched to.
  std::vector<std::string> tabs{"tab-1"};
  std::vector<std::string> switched;
  // The tab the session drives, its tabs that crashed, and whether the
  // browser is gone with the session.
  std::string current_tab = "tab-1";
  std::set<std::string> crashed;
  bool browser_gone = false;
  // Operations ("navigate", "click <expr>", "keys <expr>", "find <expr>",
  // "shift_enter", "script") that fail with the given description.
  std::map<std::string, std::string> failures;
  // Clicks ChromeDriver refuses before they reach the page ("click <expr>"),
  // with its description.
  std::map<std::string, std::string> refusals;
  // How many more clicks on an element (by expression) find it replaced
  // by the page since it was found.
  std::map<std::string, int> goes_stale;
  // Operations that find the browser hung: each costs `hang_cost` of
  // virtual time, then fails as unresponsive.
  std::set<std::string> hangs;
  std::chrono::milliseconds hang_cost{30000};
  std::vector<std::string> log;
  int finds = 0;
  // Virtual time each look at the page costs.
  std::chrono::milliseconds round_trip{0};
  Transcript* transcript = nullptr;

 private:
  struct Span {
    TimePoint from, until;
  };
  // What was due by now happens.
  void time_passes() {
    for (size_t i = 0; i < scheduled_.size();) {
      if (clock_.now() < scheduled_[i].first) {
        ++i;
        continue;
      }
      const auto what = std::move(scheduled_[i].second);
      scheduled_.erase(scheduled_.begin() + static_cast<std::ptrdiff_t>(i));
      what();
    }
    if (someone_navigates_ && clock_.now() >= someone_navigates_->first) {
      const auto then = std::move(someone_navigates_->second);
      someone_navigates_.reset();
      navigated_by_someone_else();
      if (then) then();
    }
  }
  // One look, as the page's script gives it: the box (by its expression)
  // and the preview's send icon, and the messages shown by now.
  nlohmann::json look(const std::string& mark, const nlohmann::json& locators) {
    nlohmann::json box;
    if (locators.at("box").is_array()) {
      const std::string expression = locators["box"][1].get<std::string>();
      if (present(expression)) box = text[expression];
    }
    nlohmann::json messages = nlohmann::json::array();
    for (const Message& message : outgoing) {
      if (clock_.now() < message.shows) continue;
      const bool sent = clock_.now() >= message.sent;
      messages.push_back({{"id", message.id.empty() ? numbered("#", messages.size()) : message.id},
                          {"text", message.text ? nlohmann::json(*message.text) : nlohmann::json()},
                          {"shown", message.shown},
                          {"pending", !sent},
                          {"sent", sent}});
    }
    return {{"own", marks_[document_] == mark},
            {"box", box},
            {"preview", present(locators.at("preview")[1].get<std::string>())},
            {"outgoing", messages}};
  }
  bool present(const std::string& expression) const {
    const auto it = shown_.find(expression);
    return it != shown_.end() && clock_.now() >= it->second.from && clock_.now() < it->second.until;
  }
  void record(const std::string& entry) {
    log.push_back(entry);
    if (transcript) transcript->lines.push_back("page: " + entry);
  }
  static Status session_gone() { return Status::failure("invalid session id", Status::Kind::browser_gone); }
  static Status stale_element(const std::string& what) { return Status::failure(what, Status::Kind::stale); }
  Status fail_if(const std::string& operation) {
    using Kind = Status::Kind;
    if (browser_gone) return session_gone();
    if (std::find(tabs.begin(), tabs.end(), current_tab) == tabs.end()) {
      return Status::failure("no such window: target window already closed", Kind::tab_gone);
    }
    if (crashed.count(current_tab) > 0) return Status::failure("tab crashed", Kind::tab_gone);
    if (auto it = failures.find(operation); it != failures.end()) return Status::failure(it->second);
    if (hangs.count(operation) > 0) {
      clock_.advance(hang_cost);
      return Status::failure("ChromeDriver did not answer within 30 seconds: " + operation, Kind::unresponsive);
    }
    return {};
  }

  FakeClock& clock_;
  std::map<std::string, Span> shown_;
  std::set<std::string> held_back_;
  int document_ = 0;
  std::optional<std::pair<TimePoint, std::function<void()>>> someone_navigates_;
  std::vector<std::pair<TimePoint, std::function<void()>>> scheduled_;
  std::map<int, std::string> marks_;
  std::string typed_into_;
};

class FakeAttached final : public AttachedSession {
 public:
  explicit FakeAttached(FakePage& page) : page_(page) {}
  webdriver::Session& session() override { return page_; }

 private:
  FakePage& page_;
};

class FakeSessionOpener final : public SessionOpener {
 public:
  explicit FakeSessionOpener(FakePage& page) : page_(page) {}
  Result<std::unique_ptr<AttachedSession>> open(const std::string& driver_path,
                                                const webdriver::SessionOptions& options) override {
    opened.push_back(driver_path);
    last_options = options;
    if (transcript) transcript->lines.push_back("session " + driver_path);
    if (failure) return Status::failure(*failure);
    return std::unique_ptr<AttachedSession>(std::make_unique<FakeAttached>(page_));
  }
  std::vector<std::string> opened;
  webdriver::SessionOptions last_options;
  std::optional<std::string> failure;
  Transcript* transcript = nullptr;

 private:
  FakePage& page_;
};

// A whole fake machine with an Env over it.
struct FakeWorld {
  explicit FakeWorld(int build = 1)
      : console(transcript),
        report(std::make_unique<FakeLogFile>(transcript, log_bytes), encoding, clock, console, dialogs, job_lock),
        page(clock),
        sessions(page),
        locator_set{build, locators_for_build(build), "", {}, {}},
        env{platform::Platform{clock, files, processes, launcher, desktop, dialogs, console, subprocesses, job_lock,
                               local_ports, encoding, output_keeper},
            report, locator_set, journal},
        runner{env, drivers, sessions},
        web{env, &page, runner.browser, "tab-1", ""} {
    processes.transcript = &transcript;
    launcher.transcript = &transcript;
    local_ports.transcript = &transcript;
    sessions.transcript = &transcript;
    page.transcript = &transcript;
    // The session sees the tabs the browser lists.
    local_ports.on_tabs_changed = [this](FakeLocalPorts& ports) { page.tabs = ports.page_tabs(); };
  }

  const Locators& loc() const { return env.locators(); }

  Transcript transcript;
  std::string log_bytes;
  FakeClock clock;
  FakeFileSystem files;
  FakeProcesses processes;
  FakeLauncher launcher;
  FakeDesktop desktop;
  FakeDialogs dialogs;
  FakeConsole console;
  FakeSubprocesses subprocesses;
  FakeJobLock job_lock;
  FakeLocalPorts local_ports;
  FakeFileEncoding encoding;
  FakeOutputKeeper output_keeper;
  Report report;
  // None unless a test opens one.
  Journal journal;
  FakeDriverManager drivers;
  FakePage page;
  FakeSessionOpener sessions;
  LocatorSet locator_set;
  Env env;
  Runner runner;
  // The page as a call of the job sends through it, on the web client's tab.
  Page web;
  // How long a message the page shows takes to be sent, and how many it
  // has shown.
  std::chrono::milliseconds page_sends_in{0};
  int messages_shown = 0;
  // Each chat's outgoing messages, which every page of it shows (the chat
  // the page shows is `chat`): the service keeps them whatever becomes of a
  // tab.
  std::map<std::string, std::vector<FakePage::Message>> chats;
  std::string chat;
};

// One call of deliver(), in the job's turn at the browser: the job's first
// check takes it, and later calls find it held.
inline void deliver_in_turn(FakeWorld& world, const Job& job) {
  (void)world.runner.turn.take();
  deliver(world.runner, job);
}

}  // namespace tovikwap::testing
