#include "base/stored_token.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_app.h"

namespace velmora {
namespace {
using nlohmann::json;
using testing::TempDir;

// Every caller's token is a stored text; only the empty text depends on the caller.
TEST(StoredToken, IsAStoredTextAndTheEmptyOneOnlyWhereItIsSent) {
  TempDir dir;
  Store store(dir.path() / "store.json");
  const struct Case {
    std::optional<json> stored;
    EmptyToken empty;
    std::optional<std::string> token;  // none: "No access token found"
  } cases[] = {
      {std::nullopt, EmptyToken::Sent, std::nullopt},
      {std::nullopt, EmptyToken::Refused, std::nullopt},
      {json(nullptr), EmptyToken::Sent, std::nullopt},
      {json(42), EmptyToken::Refused, std::nullopt},
      {json({{"token", "tok"}}), EmptyToken::Sent, std::nullopt},
      {json(""), EmptyToken::Sent, ""},
      {json(""), EmptyToken::Refused, std::nullopt},
      {json("tok"), EmptyToken::Sent, "tok"},
      {json("tok"), EmptyToken::Refused, "tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.stored ? c.stored->dump() : "absent") +
                 (c.empty == EmptyToken::Sent ? ", empty sent" : ", empty refused"));
    store.clear();
    if (c.stored) {
      EXPECT_TRUE(store.set("corvanti_access_token", *c.stored));
    }
    const auto token = stored_token(store, c.empty);
    if (c.token) {
      ASSERT_TRUE(token.ok()) << token.error();
      EXPECT_EQ(*token, *c.token);
    } else {
      ASSERT_FALSE(token.ok());
      EXPECT_EQ(token.error(), "No access token found");
    }
  }
}

TEST(StoredToken, ReadsTheKeyItIsGiven) {
  TempDir dir;
  Store store(dir.path() / "store.json");
  EXPECT_TRUE(store.set("corvanti_access_token", "account"));
  EXPECT_TRUE(store.set("slack_access_token", nullptr));
  EXPECT_EQ(stored_token(store, EmptyToken::Refused, store_keys::kSlackAccessToken).error(),
            "No access token found");
  EXPECT_TRUE(store.set("slack_access_token", "xoxp-1"));
  EXPECT_EQ(*stored_token(store, EmptyToken::Refused, store_keys::kSlackAccessToken), "xoxp-1");
  EXPECT_EQ(*stored_token(store, EmptyToken::Refused), "account");
}

}  // namespace
}  // namespace velmora
