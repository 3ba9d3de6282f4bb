#include "core/presence.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "command_bodies.h"
#include "core/commands.h"
#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log::Level;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

const std::string kLoopEnded = "Presence detector stdout loop ended — clearing child_id";

TEST(PresenceScoreLine, OnlyAnObjectWithScoreAndPresentIsAReading) {
  struct Case {
    const char* line;
    bool reading;
    double score;
    bool present;
  } cases[] = {
      {R"({"score": 87.5, "present": true})", true, 87.5, true},
      {R"(  {"present": false, "score": 12, "face": 1}  )", true, 12, false},
      {R"({"score": 87.5})", false, 0, false},
      {R"({"score": "87.5", "present": true})", false, 0, false},
      {R"({"score": 87.5, "present": 1})", false, 0, false},
      {R"({"score": 87.5, "present": true} trailing)", false, 0, false},
      {R"([87.5, true])", false, 0, false},
      {"camera error", false, 0, false},
      {"", false, 0, false},
  };
  for (auto& c : cases) {
    auto got = parse_presence_score(c.line);
    ASSERT_EQ(got.has_value(), c.reading) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->score, c.score) << c.line;
    EXPECT_EQ(got->present, c.present) << c.line;
  }
}

// The fake detector linked into the executable's folder under the program's name, following a
// script that each test writes.
class DetectorTest : public ::testing::Test {
 protected:
  DetectorTest() {
    state->stop_grace = 100ms;
    fs::create_symlink(FAKE_PRESENCE_DETECTOR, app.folders().exe_dir / "presence_detector");
  }
  ~DetectorTest() override { shutdown_presence_detector(*state); }

  void script(const std::string& text) {
    std::ofstream(app.folders().exe_dir / "presence_detector.script") << text;
  }
  std::vector<std::string> launches() const {
    std::ifstream in(app.folders().exe_dir / "presence_detector.args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The fake records its arguments when it starts: waits up to ten seconds for `count` starts.
  bool wait_for_launches(size_t count) const {
    for (int i = 0; i < 1000 && launches().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return launches().size() >= count;
  }
  std::string wait_for_stop_file() const {
    return "wait-stop " + presence_stop_file(app).string() + "\n";
  }
  bool running() { return is_presence_detector_running(*state); }
  // Waits up to ten seconds for the running flag to turn false.
  bool wait_until_stopped() {
    for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(10ms);
    return !running();
  }
  pid_t tracked_pid() {
    std::lock_guard lock(state->mutex);
    return state->child ? state->child->pid() : -1;
  }

  TempDir dir;
  LogCapture logs;
  FakeApp app{dir.path()};
  std::shared_ptr<PresenceState> state = std::make_shared<PresenceState>();
};

TEST_F(DetectorTest, ReadingsAndErrorLinesBecomeEventsAndTheFlagFallsWhenOutputEnds) {
  script(R"(out {"score": 87.5, "present": true}
out {"present": false, "score": 12, "face": 1}
out {"score": 50}
out camera error: device busy
out Error with a capital letter
out noise
outhex 6572726f7220ff0d
err warming up the model
outlast fatal error: camera unplugged)");
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  ASSERT_TRUE(wait_until_stopped());

  auto scores = app.events_named("presence-score");
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0].payload, (nlohmann::json{{"score", 87.5}, {"present", true}}));
  EXPECT_EQ(scores[1].payload, (nlohmann::json{{"score", 12.0}, {"present", false}}));
  auto errors = app.events_named("presence-error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].payload, "camera error: device busy");
  EXPECT_EQ(errors[1].payload, "error \xEF\xBF\xBD");             // the invalid byte replaced
  EXPECT_EQ(errors[2].payload, "fatal error: camera unplugged");  // ended without a line end
  EXPECT_TRUE(logs.has(Level::Error, "Presence detector error: camera error: device busy"));
  EXPECT_TRUE(logs.has(Level::Error, "Python stderr: warming up the model"));
  EXPECT_EQ(launches(), (std::vector<std::string>{"0"}));

  // A program that ended by itself leaves room for a new start.
  ASSERT_TRUE(start_presence_detector(app, state, "2").ok());
  ASSERT_TRUE(wait_until_stopped());
  EXPECT_EQ(launches(), (std::vector<std::string>{"0", "2"}));
}

// A line is read up to its bound and the rest dropped as it comes, with a note; the lines after it
// are read as ever. A detector that wrote fifty megabytes without a line end would otherwise have
// them all held in memory, passed to every window and written whole into the log.
TEST_F(DetectorTest, AnEndlessLineIsCutAtItsBound) {
  script(R"(many out 5000000 error!!!!!
out {"score": 1, "present": true}
many err 1000000 xxxxxxxxxx
many outlast 5000000 error!!!!!)");
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  ASSERT_TRUE(wait_until_stopped());

  std::string head;
  while (head.size() < kMaxDetectorLineBytes) head += "error!!!!!";
  head.resize(kMaxDetectorLineBytes);
  const auto errors = app.events_named("presence-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].payload, head);
  EXPECT_EQ(errors[1].payload, head);
  EXPECT_EQ(app.events_named("presence-score").size(), 1u);
  EXPECT_TRUE(logs.has(Level::Error, "Python stderr: " + std::string(kMaxDetectorLineBytes, 'x')));
  const auto note = [](std::size_t bytes) {
    return "The presence detector wrote a line of " + std::to_string(bytes) +
           " bytes; only its first " + std::to_string(kMaxDetectorLineBytes) + " are read";
  };
  EXPECT_TRUE(logs.has(Level::Warn, note(50'000'000)));
  EXPECT_TRUE(logs.has(Level::Warn, note(10'000'000)));
}

TEST_F(DetectorTest, ASecondStartWhileRunningIsRefused) {
  script(wait_for_stop_file());
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  EXPECT_TRUE(running());
  ASSERT_TRUE(wait_for_launches(1));
  auto again = start_presence_detector(app, state, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Presence detector already running");
  EXPECT_TRUE(running());
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(DetectorTest, TwoStartsAtOnceStartOneProgram) {
  script(wait_for_stop_file());
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i)
    starters.emplace_back([&] { started += start_presence_detector(app, state, "1").ok(); });
  for (auto& t : starters) t.join();
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(wait_for_launches(1));
}

TEST_F(DetectorTest, StopKillsTheProgramAndRemovesTheStopFile) {
  script("hang\n");
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  const pid_t pid = tracked_pid();
  EXPECT_EQ(stop_presence_detector(app, *state),
            "Stopped presence detector (PID: " + std::to_string(pid) + ")");
  const std::string id = std::to_string(pid);
  EXPECT_TRUE(logs.has(Level::Info, "Presence detector started with PID: " + id));
  EXPECT_TRUE(
      logs.has(Level::Info, "Created stop signal file at " + presence_stop_file(app).string()));
  EXPECT_TRUE(logs.has(Level::Info, "Attempting to stop presence detector with PID: " + id));
  EXPECT_FALSE(running());
  EXPECT_FALSE(fs::exists(presence_stop_file(app)));
  EXPECT_TRUE(logs.wait_for(Level::Info, kLoopEnded));
}

TEST_F(DetectorTest, StopWithNothingTrackedSignalsThroughTheStopFile) {
  // A program left over from an earlier run is not tracked; only the stop file reaches it.
  script(wait_for_stop_file());
  SpawnOptions leftover;
  leftover.program = app.folders().exe_dir / "presence_detector";
  leftover.args = {"0"};
  auto child = Child::spawn(leftover);
  ASSERT_TRUE(child.ok());
  // The file stays for the grace only: the program must be watching by then, and the grace leaves
  // a busy machine ample time to schedule its next look.
  ASSERT_TRUE(wait_for_launches(1));
  state->stop_grace = 3s;

  EXPECT_EQ(stop_presence_detector(app, *state),
            "No tracked presence detector — stop signal created for cooperative exit");
  EXPECT_TRUE(
      logs.has(Level::Info, "Created stop signal file at " + presence_stop_file(app).string()));
  EXPECT_TRUE(logs.has(Level::Warn,
                       "stop_presence_detector called but child_id was None — stop signal file "
                       "created for cooperative exit"));
  EXPECT_FALSE(fs::exists(presence_stop_file(app)));
  auto status = (*child)->wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST_F(DetectorTest, StopSaysSoWhenTheProgramHadAlreadyExited) {
  // The program ends at once, but a process it left behind keeps its output open a while: the
  // program is still tracked, and there is nothing left to kill.
  script("hold 1500\n");
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  const pid_t pid = tracked_pid();
  // Waits for its end without reaping it: reaping is the stop's business.
  auto exited = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  for (int i = 0; i < 500 && !exited(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exited());
  EXPECT_EQ(stop_presence_detector(app, *state),
            "Presence detector (PID: " + std::to_string(pid) + ") had already exited");
}

// A stop never fails, also when the kill is refused: its text says so in a success reply.
TEST(PresenceStopText, EveryOutcomeIsASuccessText) {
  struct Case {
    bool had_exited;
    Result<void> killed;
    std::string text;
  };
  const Case cases[] = {
      {false, {}, "Stopped presence detector (PID: 7)"},
      {true, {}, "Presence detector (PID: 7) had already exited"},
      {true, fail("No such process"), "Presence detector (PID: 7) had already exited"},
      {false, fail("Operation not permitted"),
       "Failed to stop presence detector (PID: 7): Operation not permitted"},
  };
  for (const auto& c : cases) EXPECT_EQ(presence_stop_text(7, c.had_exited, c.killed), c.text);
}

TEST_F(DetectorTest, TheOldReaderDoesNotForgetANewerProgram) {
  // The first program's output outlives the stop; a new start comes before it ends.
  script("hold 1500\nout {\"score\": 1, \"present\": true}\nhang\n");
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  ASSERT_TRUE(app.wait_for_events("presence-score", 1));  // the output is held open by now
  (void)stop_presence_detector(app, *state);
  script("hang\n");
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  const pid_t newer = tracked_pid();
  ASSERT_TRUE(logs.wait_for(Level::Info, kLoopEnded));  // the first program's reader ended
  EXPECT_TRUE(running());
  EXPECT_EQ(tracked_pid(), newer);
}

// Through the command, a missing or null camera index starts the program with "0".
TEST_F(DetectorTest, TheCommandStartsCameraZeroWithoutAnIndex) {
  script("out done\n");
  CoreState core;
  core.presence = state;
  const auto registry = testing::bodies_of(core_commands(core));
  const nlohmann::json calls[] = {
      nlohmann::json::object(), {{"cameraIndex", nullptr}}, {{"cameraIndex", "2"}}};
  for (auto& args : calls) {
    CommandCall call{app, Args(args), "main"};
    auto started = registry.at("start_presence_detector")(call);
    ASSERT_TRUE(started.ok()) << args.dump() << ": " << started.error();
    EXPECT_TRUE(started->is_null());
    for (int i = 0; i < 1000 && is_presence_detector_running(*core.presence); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(is_presence_detector_running(*core.presence)) << args.dump();
  }
  EXPECT_EQ(launches(), (std::vector<std::string>{"0", "0", "2"}));
}

TEST_F(DetectorTest, AMissingProgramIsNotStarted) {
  fs::remove(app.folders().exe_dir / "presence_detector");
  auto started = start_presence_detector(app, state, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to spawn sidecar: No such file or directory");
  EXPECT_FALSE(running());
}

TEST_F(DetectorTest, AStartRemovesAStopFileLeftBehind) {
  std::ofstream(presence_stop_file(app)) << "";
  script(wait_for_stop_file());
  ASSERT_TRUE(start_presence_detector(app, state, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(presence_stop_file(app)));
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace velmora
