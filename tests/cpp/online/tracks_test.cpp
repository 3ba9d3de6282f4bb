#include "online/tracks.h"

#include <fstream>

#include "online_fixture.h"

namespace velmora::online {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answer;
using testing::read_file;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TrackFileName, IsTheLastSegmentBeforeTheQuery) {
  struct Case {
    std::string url, name;
  };
  const Case cases[] = {
      {"https://cdn.example/music/song.mp3", "song.mp3"},
      {"https://cdn.example/music/song.mp3?sig=a/b&x=1", "song.mp3"},
      {"https://cdn.example/music/my%20song.mp3", "my%20song.mp3"},  // not decoded
      {"song.mp3", "song.mp3"},
      {"https://cdn.example/music/", ""},
      {"https://cdn.example/music/?name=song.mp3", ""},
      {"https://cdn.example/music/..", ""},
      {"https://cdn.example/music/.", ""},
      {"https://cdn.example/music/a\\..\\b.mp3", ""},
      {"https://cdn.example/music/c:song.mp3", ""},
      {std::string("https://cdn.example/a\0b.mp3", 27), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(track_file_name(c.url), c.name) << c.url;
}

class TracksTest : public testing::OnlineTest {
 protected:
  fs::path audio() const { return app.folders().exe_dir / "audio"; }

  // The files in the music folder, part files included.
  std::vector<std::string> audio_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(audio()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The product API hands out this server's `target` for every track id.
  void serve_track(const std::string& target) {
    route("POST", R"(/product/api/v1/track/(-?\d+))",
          [this, target](const httplib::Request&, httplib::Response& res) {
            res.set_content(json{{"url", base + target}}.dump(), "application/json");
          });
  }

  std::vector<json> progress() const {
    std::vector<json> payloads;
    for (const auto& event : app.events_named("download-progress"))
      payloads.push_back(event.payload);
    return payloads;
  }
};

TEST_F(TracksTest, ListMarksTheTracksAlreadyInTheMusicFolder) {
  const json tracks = json::array({
      {{"id", 1}, {"filename", "here.mp3"}, {"title", "Here"}},
      {{"id", 2}, {"filename", "missing.mp3"}},
      {{"id", 3}, {"filename", "folder"}},
      {{"id", 4}, {"filename", 5}},
      {{"id", 5}},
      {{"id", 6}, {"filename", "../outside.mp3"}},  // exists, but outside the music folder
      {{"id", 7}, {"filename", ""}, {"downloaded", true}},
      "not a track",
  });
  std::string reply;
  route("GET", "/product/api/v1/tracks", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json");
  });
  start();
  sign_in("tok");
  write_file(audio() / "here.mp3", "x");
  fs::create_directories(audio() / "folder");
  write_file(app.folders().exe_dir / "outside.mp3", "x");

  const std::vector<bool> expected = {true, false, true, false, false, false, false};
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped);
    reply = wrapped ? json{{"data", tracks}, {"meta", {{"total", 8}}}}.dump() : tracks.dump();
    auto listed = get_tracks(app);
    ASSERT_TRUE(listed.ok()) << listed.error();
    const json& list = wrapped ? (*listed)["data"] : *listed;
    ASSERT_EQ(list.size(), tracks.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(list[i]["downloaded"], expected[i]) << list[i].dump();
    }
    EXPECT_EQ(list[0]["title"], "Here");
    EXPECT_EQ(list[7], "not a track");
    if (wrapped) {
      EXPECT_EQ((*listed)["meta"]["total"], 8);
    }
  }
  auto request = seen().back();
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_F(TracksTest, ListOfAnotherShapeIsAnsweredUnchanged) {
  route("GET", "/product/api/v1/tracks", answer(200, R"({"data":{"id":1},"filename":"a.mp3"})"));
  start();
  sign_in();
  auto listed = get_tracks(app);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"({"data":{"id":1},"filename":"a.mp3"})"));
  EXPECT_TRUE(fs::is_directory(audio()));  // created on the way
}

TEST_F(TracksTest, ListAndDownloadShareTheProductApiErrors) {
  struct Case {
    int status;
    std::string body, error;  // a prefix when it ends in ": "
  };
  const Case cases[] = {
      {500, "Server Error", "HTTP 500 Internal Server Error: Server Error"},
      {401, R"({"message":"Unauthenticated."})",
       R"(HTTP 401 Unauthorized: {"message":"Unauthenticated."})"},
      {200, "", "JSON parse error: "},
      {200, "<html>", "JSON parse error: "},
  };
  int current = 0;
  auto handler = [&](const httplib::Request&, httplib::Response& res) {
    res.status = cases[current].status;
    res.set_content(cases[current].body, "text/plain");
  };
  route("GET", "/product/api/v1/tracks", handler);
  route("POST", R"(/product/api/v1/track/(-?\d+))", handler);
  start();
  sign_in();
  for (; current < static_cast<int>(std::size(cases)); ++current) {
    const auto& c = cases[current];
    SCOPED_TRACE(c.body);
    auto listed = get_tracks(app);
    auto downloaded = download_track(app, 1);
    for (const auto& error :
         {listed.ok() ? "" : listed.error(), downloaded.ok() ? "" : downloaded.error()}) {
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
    }
  }

  server.stop();
  for (const auto& error : {get_tracks(app).error(), download_track(app, 1).error()}) {
    EXPECT_TRUE(error.starts_with("Request error: ")) << error;
  }

  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    app.store().remove("corvanti_access_token");
    if (token) {
      EXPECT_TRUE(app.store().set("corvanti_access_token", *token));
    }
    EXPECT_EQ(get_tracks(app).error(), "No access token found");
    EXPECT_EQ(download_track(app, 1).error(), "No access token found");
  }
}

TEST_F(TracksTest, MusicFolderThatCannotBeMadeFailsBothCommands) {
  route("GET", "/product/api/v1/tracks", answer(200, "[]"));
  start();
  sign_in();
  write_file(audio(), "a file where the music folder belongs");

  // The list asks the product API first; the download looks at its folder before anything else.
  auto listed = get_tracks(app);
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(listed.error().starts_with("Dir error: ")) << listed.error();
  EXPECT_EQ(seen().size(), 1u);

  app.store().remove("corvanti_access_token");
  auto downloaded = download_track(app, 1);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_TRUE(downloaded.error().starts_with("Dir error: ")) << downloaded.error();
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(TracksTest, UnknownExecutableFolderFailsBothCommandsWithItsCause) {
  route("GET", "/product/api/v1/tracks", answer(200, "[]"));
  start();
  sign_in();
  testing::for_each_lost_exe(app, "Cannot get current exe: ", "Cannot resolve current exe parent",
                             [&](const std::string& error) {
                               EXPECT_EQ(get_tracks(app).error(), error);
                               EXPECT_EQ(download_track(app, 1).error(), error);
                             });
  // The list asked the product API each time; the download never got that far.
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(TracksTest, DownloadWithALengthReportsPercentAndReplacesTheOldFile) {
  const std::string payload(200000, 'm');
  route("GET", "/files/music/song.mp3", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "audio/mpeg");
  });
  serve_track("/files/music/song.mp3?expires=1&sig=abc");
  start();
  sign_in("tok");
  app.add_window("main");
  write_file(audio() / "song.mp3", "older");

  auto path = download_track(app, -7);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (audio() / "song.mp3").string());
  EXPECT_EQ(read_file(*path), payload);
  EXPECT_EQ(audio_entries(), std::vector<std::string>{"song.mp3"});

  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/product/api/v1/track/-7");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].target, "/files/music/song.mp3?expires=1&sig=abc");
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  EXPECT_FALSE(requests[1].has_header("Content-Type"));

  auto events = progress();
  ASSERT_FALSE(events.empty());
  std::uint64_t last = 0;
  for (const auto& event : events) {
    EXPECT_EQ(event["trackId"], -7);
    EXPECT_EQ(event["total"], payload.size());
    auto downloaded = event["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, last);
    last = downloaded;
    EXPECT_DOUBLE_EQ(event["percent"].get<double>(),
                     static_cast<double>(downloaded) / static_cast<double>(payload.size()) * 100.0);
  }
  EXPECT_EQ(events.back()["downloaded"], payload.size());
  EXPECT_DOUBLE_EQ(events.back()["percent"].get<double>(), 100.0);
}

TEST_F(TracksTest, DownloadWithoutALengthHasNoTotalAndNoPercent) {
  const std::string piece(4096, 'c');
  route("GET", "/files/chunked.ogg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/ogg", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= 3 * piece.size()) {
        sink.done();
        return true;
      }
      sink.write(piece.data(), piece.size());
      return true;
    });
  });
  route("POST", R"(/product/api/v1/track/(\d+))",
        [&](const httplib::Request&, httplib::Response& res) {
          // `url` is no text: the one under `data` counts.
          res.set_content(json{{"url", 5}, {"data", {{"url", base + "/files/chunked.ogg"}}}}.dump(),
                          "application/json");
        });
  start();
  sign_in();
  app.add_window("main");

  auto path = download_track(app, 9);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(read_file(*path).size(), 3 * piece.size());
  auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) {
    EXPECT_EQ(event["trackId"], 9);
    EXPECT_TRUE(event["total"].is_null());
    EXPECT_FALSE(event.contains("percent"));
  }
  EXPECT_EQ(events.back()["downloaded"], 3 * piece.size());
}

TEST_F(TracksTest, DownloadWithoutMainWindowSendsNoEvents) {
  route("GET", "/files/a.mp3", answer(200, "abc", "audio/mpeg"));
  serve_track("/files/a.mp3");
  start();
  sign_in();
  auto path = download_track(app, 1);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(read_file(*path), "abc");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(TracksTest, FailedDownloadKeepsTheOlderCompleteFile) {
  route("GET", "/files/broken.mp3", [](const httplib::Request&, httplib::Response& res) {
    // Promises 100000 bytes, sends 1000, then drops the connection.
    res.set_content_provider(100000, "audio/mpeg",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               std::string piece(1000, 'b');
                               sink.write(piece.data(), piece.size());
                               return true;
                             });
  });
  serve_track("/files/broken.mp3");
  start();
  sign_in();
  app.add_window("main");
  write_file(audio() / "broken.mp3", "older complete file");

  auto path = download_track(app, 1);
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(path.error().starts_with("Stream read error: ")) << path.error();
  EXPECT_EQ(read_file(audio() / "broken.mp3"), "older complete file");
  EXPECT_EQ(audio_entries(), std::vector<std::string>{"broken.mp3"});  // no part file left

  // Without an older file, nothing appears under the track's name.
  fs::remove(audio() / "broken.mp3");
  ASSERT_FALSE(download_track(app, 1).ok());
  EXPECT_TRUE(audio_entries().empty());
}

TEST_F(TracksTest, DownloadAddressFailures) {
  struct Case {
    json reply;
    std::string error;  // a prefix when it ends in ": "
  };
  std::vector<Case> cases = {
      {json{{"data", {{"id", 1}}}}, "No url field in response"},
      {json::array({{{"url", "x"}}}), "No url field in response"},
      {json{{"url", nullptr}, {"data", {{"url", 3}}}}, "No url field in response"},
      {json{{"url", "https://cdn.example/music/"}}, "Cannot extract filename from URL"},
      {json{{"url", "https://cdn.example/.."}}, "Cannot extract filename from URL"},
      {json{{"url", "https://cdn.example/a\\b"}}, "Cannot extract filename from URL"},
      {json{{"url", "file:///etc/passwd"}}, "Download request error: "},
      {json{{"url", "http://127.0.0.1:1/song.mp3"}}, "Download request error: "},
  };
  size_t current = 0;
  route("POST", R"(/product/api/v1/track/(\d+))",
        [&](const httplib::Request&, httplib::Response& res) {
          res.set_content(cases[current].reply.dump(), "application/json");
        });
  route("GET", "/files/gone.mp3", answer(404, "no such file", "text/plain"));
  start();
  cases.push_back(
      {json{{"url", base + "/files/gone.mp3?s=1"}},
       "Download HTTP 404 Not Found for " + base + "/files/gone.mp3?s=1: no such file"});
  sign_in();
  app.add_window("main");

  for (; current < cases.size(); ++current) {
    const auto& c = cases[current];
    SCOPED_TRACE(c.reply.dump());
    auto path = download_track(app, 1);
    ASSERT_FALSE(path.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(path.error().starts_with(c.error)) << path.error();
    } else {
      EXPECT_EQ(path.error(), c.error);
    }
  }
  EXPECT_TRUE(audio_entries().empty());
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace velmora::online
