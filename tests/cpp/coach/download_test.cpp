#include "coach/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/config.h"
#include "coach/model_folder.h"
#include "coach_test_support.h"
#include "test_server.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using coach::CancelFlag;
using coach::DownloadStep;

// Files of the current folder, temporary names included.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file server on 127.0.0.1 with an ephemeral port.
class FileServer {
 public:
  FileServer() {
    auto& server = http_.server;
    server.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
      const size_t size = std::stoul(req.get_param_value("size"));
      auto body = std::make_shared<std::string>(size, 'm');
      if (req.has_param("chunked")) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [body, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
              const size_t n = std::min<size_t>(65536, body->size() - sent);
              if (n) sink.write(body->data() + sent, n);
              sent += n;
              if (sent == body->size()) sink.done();
              return true;
            });
      } else {
        res.set_content(*body, "application/octet-stream");
      }
    });
    // Sends a first piece, then nothing until the test releases it.
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(2000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0)
                                   return sink.write(std::string(1000, 's').data(), 1000);
                                 release_.wait();
                                 return false;  // the connection is dropped
                               });
    });
    // Announces 1000 bytes and breaks off after 100, running the test's hook
    // just before it drops the connection.
    server.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0)
                                   return sink.write(std::string(100, 'c').data(), 100);
                                 std::function<void()> hook;
                                 {
                                   std::lock_guard lock(mutex_);
                                   hook = before_cut_;
                                 }
                                 if (hook) hook();
                                 return false;
                               });
    });
    // A refusal whose body breaks off after a few bytes.
    server.Get(R"(/status-cut/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content_provider(1000, "text/plain",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("nope", 4);
                                 return false;
                               });
    });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("nope", "text/plain");
    });
    server.Post(
        R"(/api/v1/models/(-?\d+))", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          requests_.push_back(req.matches[1].str() + " " + req.get_header_value("Authorization") +
                              " " + req.get_header_value("Content-Type") + " " +
                              std::to_string(req.body.size()));
          res.status = info_status_;
          res.set_content(info_body_, "application/json");
        });
    http_.start();
  }
  ~FileServer() {
    release_stall();
    http_.stop();
  }
  std::string url(const std::string& path) const { return http_.base() + path; }
  void release_stall() { release_.open(); }
  void model_info(int status, std::string body) {
    std::lock_guard lock(mutex_);
    info_status_ = status;
    info_body_ = std::move(body);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void before_cut(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_cut_ = std::move(hook);
  }

 private:
  Gate release_;
  std::mutex mutex_;
  int info_status_ = 200;
  std::string info_body_;
  std::vector<std::string> requests_;
  std::function<void()> before_cut_;
  TestServer http_;
};

class Download : public ::testing::Test {
 protected:
  TempDir dir;
  FakeApp app{dir.path()};
  FileServer server;
  CancelFlag cancel;
  fs::path dest = dir.path() / "out";
  DownloadStep step{7, "model", 2, 2};
  void SetUp() override { fs::create_directories(dest); }
  Result<void> fetch(const std::string& path, const fs::path& file) {
    return coach::download_model_file(app, server.url(path), file, step, cancel);
  }
};

TEST_F(Download, WritesTheBodyWithAndWithoutContentLength) {
  app.add_window("main");
  for (bool chunked : {false, true}) {
    app.clear_events();
    const auto file = dest / (chunked ? "chunked.gguf" : "sized.gguf");
    auto r = fetch("/file?size=300000" + std::string(chunked ? "&chunked=1" : ""), file);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(file), std::string(300000, 'm'));
    // Readable by all like any other file the user keeps, not private like its part file.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, static_cast<fs::perms>(0644));
    const auto events = app.events_named("model-download-progress");
    ASSERT_FALSE(events.empty());
    uint64_t last = 0;
    for (const auto& e : events) {
      const auto& p = e.payload;
      EXPECT_GT(p["downloaded"].get<uint64_t>(), last);
      last = p["downloaded"].get<uint64_t>();
      EXPECT_EQ(p["modelId"], 7);
      EXPECT_EQ(p["fileType"], "model");
      EXPECT_EQ(p["step"], 2);
      EXPECT_EQ(p["totalSteps"], 2);
      EXPECT_EQ(p.contains("percent"), !chunked);
      EXPECT_EQ(p.contains("totalMB"), !chunked);
      EXPECT_EQ(p["total"].is_null(), chunked);
    }
    EXPECT_EQ(last, 300000u);
    EXPECT_EQ(events.back().payload["downloadedMB"], "0.29");
  }
  EXPECT_EQ(entries(dest), (std::vector<std::string>{"chunked.gguf", "sized.gguf"}));
}

TEST_F(Download, SendsProgressOnlyWhileMainExists) {
  ASSERT_TRUE(fetch("/file?size=200000", dest / "a"));
  EXPECT_TRUE(app.events_named("model-download-progress").empty());
  app.add_window("mini");
  ASSERT_TRUE(fetch("/file?size=200000", dest / "a"));
  EXPECT_TRUE(app.events_named("model-download-progress").empty());
}

TEST_F(Download, EmptyBodyMakesAnEmptyFileWithoutEvents) {
  app.add_window("main");
  std::ofstream(dest / "e") << "old";
  ASSERT_TRUE(fetch("/file?size=0", dest / "e"));
  EXPECT_EQ(read_file(dest / "e"), "");
  EXPECT_TRUE(app.events_named("model-download-progress").empty());
}

TEST(DownloadProgress, PayloadFields) {
  const DownloadStep s{-3, "tokenizer", 1, 2};
  EXPECT_EQ(coach::model_download_progress(s, 524288, 2097152),
            nlohmann::json::parse(
                R"({"modelId": -3, "fileType": "tokenizer", "downloaded": 524288, "total": 2097152,
                "downloadedMB": "0.50", "step": 1, "totalSteps": 2, "percent": 25.0, "totalMB": "2.00"})"));
  EXPECT_EQ(coach::model_download_progress(s, 5000000, std::nullopt),
            nlohmann::json::parse(
                R"({"modelId": -3, "fileType": "tokenizer", "downloaded": 5000000, "total": null,
                "downloadedMB": "4.77", "step": 1, "totalSteps": 2})"));
  EXPECT_TRUE(coach::model_download_progress(s, 10, 0)["percent"].is_null());
  EXPECT_DOUBLE_EQ(coach::model_download_progress(s, 1, 3)["percent"].get<double>(), 100.0 / 3.0);
}

TEST_F(Download, RefusalsNameTheStatusAndLeaveTheFileAlone) {
  std::ofstream(dest / "keep") << "previous";
  struct Case {
    int status;
    std::string error;
  };
  const Case cases[] = {
      {403, "Access denied (403). You don't have permission to download this model file."},
      {404, "File not found (404). The model file is not available on the server."},
      {500, "Server error (500). Failed to download model file from server."},
      {502, "Server unavailable (502). Unable to download model file. Please try again later."},
      {503, "Server unavailable (503). Unable to download model file. Please try again later."},
      {504, "Server unavailable (504). Unable to download model file. Please try again later."},
      {401, "Download failed with HTTP 401 Unauthorized for model: nope"},
      {501, "Download failed with HTTP 501 Not Implemented for model: nope"},
      {599, "Download failed with HTTP 599 <unknown status code> for model: nope"},
  };
  for (const auto& c : cases) {
    auto r = fetch("/status/" + std::to_string(c.status), dest / "keep");
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(read_file(dest / "keep"), "previous");
  EXPECT_EQ(entries(dest), std::vector<std::string>{"keep"});
}

TEST_F(Download, RefusalWithABrokenBodyIsToldByItsStatus) {
  struct Case {
    int status;
    std::string error;
  };
  const Case cases[] = {
      {404, "File not found (404). The model file is not available on the server."},
      {401, "Download failed with HTTP 401 Unauthorized for model: "},
  };
  for (const auto& c : cases) {
    auto r = fetch("/status-cut/" + std::to_string(c.status), dest / "m.gguf");
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(entries(dest).empty());
}

TEST_F(Download, CancelWinsOverABrokenPiece) {
  app.add_window("main");
  // The cancel request arrives together with the broken connection, while the
  // downloader waits for the next piece.
  server.before_cut([&] {
    EXPECT_TRUE(app.wait_for_events("model-download-progress", 1));
    std::this_thread::sleep_for(30ms);
    cancel.set(true);
  });
  auto r = fetch("/cut", dest / "m.gguf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download cancelled by user");
  EXPECT_TRUE(entries(dest).empty());
}

TEST_F(Download, FailuresLeaveNoPartialFile) {
  std::ofstream(dest / "m.gguf") << "previous";
  auto cut = fetch("/cut", dest / "m.gguf");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("Stream read error: ", 0), 0u) << cut.error();
  EXPECT_EQ(read_file(dest / "m.gguf"), "previous");
  EXPECT_EQ(entries(dest), std::vector<std::string>{"m.gguf"});

  auto missing_folder = fetch("/file?size=10", dest / "no" / "m.gguf");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "Write create error: No such file or directory (os error 2)");

  auto refused = coach::download_model_file(app, "http://127.0.0.1:1/x", dest / "r", step, cancel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Download request error: ", 0), 0u) << refused.error();
  auto unparsable = coach::download_model_file(app, "not a url", dest / "r", step, cancel);
  EXPECT_EQ(unparsable.error().rfind("Download request error: ", 0), 0u) << unparsable.error();
  EXPECT_EQ(entries(dest), std::vector<std::string>{"m.gguf"});
}

TEST_F(Download, CancelStopsAStalledTransferAndRemovesTheFile) {
  app.add_window("main");
  auto running = std::async(std::launch::async, [&] { return fetch("/stall", dest / "m.gguf"); });
  ASSERT_TRUE(app.wait_for_events("model-download-progress", 1));
  LogCapture logs;
  ASSERT_TRUE(coach::cancel_model_download(cancel));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO Model download cancellation requested"});
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready)
      << "the cancel was not noticed while stalled";
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download cancelled by user");
  EXPECT_TRUE(entries(dest).empty());
  server.release_stall();
}

TEST_F(Download, CancelBeforeTheFirstPieceWritesNothing) {
  cancel.set(true);
  std::ofstream(dest / "m.gguf") << "previous";
  EXPECT_EQ(fetch("/file?size=1000", dest / "m.gguf").error(), "Download cancelled by user");
  EXPECT_EQ(read_file(dest / "m.gguf"), "previous");
  EXPECT_EQ(entries(dest), std::vector<std::string>{"m.gguf"});
}

class DownloadModel : public Download {
 protected:
  void SetUp() override {
    Download::SetUp();
    set_config({{"VITE_API_URL", server.url("")}});
    EXPECT_TRUE(app.store().set("corvanti_access_token", "tok"));
  }
  void TearDown() override { set_config(built_in_config()); }
  fs::path models() const { return app.folders().exe_dir / "models"; }
  std::string info(const std::string& filename, const std::string& extra = "") {
    return R"({"data": {"filename": ")" + filename + R"(", "url": ")" +
           server.url("/file?size=4000") + R"(", "tokenizer": ")" + server.url("/file?size=30") +
           "\"" + extra + "}}";
  }
};

TEST_F(DownloadModel, FetchesTheAddressesThenBothFiles) {
  app.add_window("main");
  server.model_info(200, info("phi/sub/phi-q4.gguf"));
  cancel.set(true);  // a request left over from an earlier download
  LogCapture logs;
  auto r = coach::download_model(app, -3, cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (models() / "phi").string());
  EXPECT_EQ(server.requests(), std::vector<std::string>{"-3 Bearer tok application/json 0"});
  EXPECT_EQ(entries(models() / "phi"), (std::vector<std::string>{"phi-q4.gguf", "tokenizer.json"}));
  EXPECT_EQ(read_file(models() / "phi" / "phi-q4.gguf").size(), 4000u);
  const auto events = app.events_named("model-download-progress");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().payload["fileType"], "tokenizer");
  EXPECT_EQ(events.back().payload["fileType"], "model");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "INFO Model URL from API: " + server.url("/file?size=4000"));
  EXPECT_EQ(lines[1], "INFO Tokenizer URL from API: " + server.url("/file?size=30"));
  EXPECT_EQ(lines[2], "INFO Filename: phi/sub/phi-q4.gguf");
  EXPECT_EQ(lines[3],
            "INFO Downloading tokenizer to: " + (models() / "phi" / "tokenizer.json").string());
  EXPECT_EQ(lines[4], "INFO Downloading model to: " + (models() / "phi" / "phi-q4.gguf").string());
}

TEST_F(DownloadModel, TakesTheTopLevelUrlWhenDataHasNone) {
  for (const char* data_url : {"", R"(, "url": null)"}) {
    server.model_info(200, R"({"url": ")" + server.url("/file?size=50") +
                               R"(", "data": {"filename": "p.gguf", )"
                               R"("tokenizer": ")" +
                               server.url("/file?size=5") + "\"" + data_url + "}}");
    ASSERT_TRUE(coach::download_model(app, 1, cancel));
    EXPECT_EQ(read_file(models() / "p.gguf" / "p.gguf").size(), 50u);
  }
}

TEST_F(DownloadModel, RefusesNamesThatLeaveTheModelsFolder) {
  struct Case {
    std::string filename, error;
  };
  const Case cases[] = {
      {"../x.gguf", "Invalid filename format"},
      {"a\\\\..\\\\..\\\\x/y.gguf", "Invalid filename format"},
      {"/x.gguf", "Invalid filename format"},
      {"..", "Invalid filename format"},
      {"c:x/y.gguf", "Invalid filename format"},
      {"n\\u0000ul/y.gguf", "Invalid filename format"},
      {"a/..", "Cannot extract model filename"},
      {"a/", "Cannot extract model filename"},
      {"a/b/.", "Cannot extract model filename"},
      {"a/x\\\\y.gguf", "Cannot extract model filename"},
  };
  for (const auto& c : cases) {
    server.model_info(200, info(c.filename));
    auto r = coach::download_model(app, 1, cancel);
    ASSERT_FALSE(r) << c.filename;
    EXPECT_EQ(r.error(), c.error) << c.filename;
  }
  // Only the folder "a" was made, and nothing outside the models folder.
  EXPECT_EQ(entries(models()), std::vector<std::string>{"a"});
  EXPECT_TRUE(entries(models() / "a").empty());
  EXPECT_EQ(entries(app.folders().exe_dir), std::vector<std::string>{"models"});
}

TEST_F(DownloadModel, ModelInformationFailures) {
  struct Case {
    int status;
    std::string body, error;
  };
  const Case cases[] = {
      {401, "", "Authentication error (401). Please check your credentials."},
      {403, "", "Authentication error (403). Please check your credentials."},
      {404, "", "Model not found (404). The requested model may not exist."},
      {500, "", "Server error (500). Failed to retrieve model information from server."},
      {503, "", "Server unavailable (503). Please try again later."},
      {501, "why", "HTTP error 501 Not Implemented: why"},
      {200, "[]", "No data field in response"},
      {200, R"({"data": 5})", "No filename field in response"},
      {200, R"({"data": {"filename": "a/b.gguf", "url": 3}})", "No url field in response"},
      {200, R"({"data": {"filename": "a/b.gguf", "url": "u"}})", "No tokenizer URL in response"},
  };
  for (const auto& c : cases) {
    server.model_info(c.status, c.body);
    EXPECT_EQ(coach::download_model(app, 1, cancel).error(), c.error) << c.status << " " << c.body;
  }
  server.model_info(200, "{not json");
  EXPECT_EQ(coach::download_model(app, 1, cancel).error().rfind("JSON parse error: ", 0), 0u);
}

TEST_F(DownloadModel, UnknownExecutableFolderStopsItBeforeAnythingIsMadeOrAsked) {
  server.model_info(200, info("phi/phi.gguf"));
  for_each_lost_exe(app, "Cannot get current exe: ", "Cannot resolve current exe parent",
                    [&](const std::string& error) {
                      cancel.set(true);
                      EXPECT_EQ(coach::download_model(app, 1, cancel).error(), error);
                      EXPECT_FALSE(cancel.get());  // the cancel request was cleared all the same
                    });
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(models()));
}

TEST_F(DownloadModel, NeedsATokenButMakesTheModelsFolderFirst) {
  app.store().remove("corvanti_access_token");
  EXPECT_EQ(coach::download_model(app, 1, cancel).error(), "No access token found");
  EXPECT_TRUE(fs::is_directory(models()));
  EXPECT_TRUE(app.store().set("corvanti_access_token", 5));
  EXPECT_EQ(coach::download_model(app, 1, cancel).error(), "No access token found");
  EXPECT_TRUE(app.store().set("corvanti_access_token", ""));
  server.model_info(404, "");
  (void)coach::download_model(app, 1, cancel);
  EXPECT_EQ(server.requests().back(), "1 Bearer application/json 0");
}

TEST_F(DownloadModel, AFailedModelFileKeepsTheTokenizer) {
  server.model_info(200, R"({"data": {"filename": "m/m.gguf", "url": ")" +
                             server.url("/status/404") + R"(", "tokenizer": ")" +
                             server.url("/file?size=30") + R"("}})");
  EXPECT_EQ(coach::download_model(app, 1, cancel).error(),
            "File not found (404). The model file is not available on the server.");
  EXPECT_EQ(entries(models() / "m"), std::vector<std::string>{"tokenizer.json"});
  // The listing does not take a folder without its model file.
  EXPECT_EQ(*coach::get_downloaded_models(app), nlohmann::json::array());
}

}  // namespace
}  // namespace velmora::testing
