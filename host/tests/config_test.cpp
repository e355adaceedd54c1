/*
 * Pins what the host is configured with: the window table, the origin taken from an address, the
 * content security policy and the stack size of the large-stack thread. The policy is compared as
 * one whole string, so an added host, a dropped host or a new order fails. An address that cannot
 * be parsed gives an empty string from originOf but makes buildConfig throw.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

using namespace orvani::app;

TEST(Config, MainWindowIsTheFixedTable) {
  const Config c = buildConfig({});
  EXPECT_EQ(c.mainWindow.label, "main");
  EXPECT_EQ(c.mainWindow.title, "Orvani Counter");
  EXPECT_EQ(c.mainWindow.width, 1100);
  EXPECT_EQ(c.mainWindow.height, 750);
  EXPECT_EQ(c.mainWindow.minWidth, 960);
  EXPECT_EQ(c.mainWindow.minHeight, 640);
  EXPECT_TRUE(c.mainWindow.resizable && c.mainWindow.visible && c.mainWindow.focused && c.mainWindow.ipc);
  EXPECT_EQ(c.mainWindow.url, "app://localhost/index.html");
  // The version is spelled out here, so raising it means changing this line too.
  EXPECT_EQ(c.version, "0.3.22");
  EXPECT_EQ(c.identifier, "com.ostrevin.desktop");
}

TEST(Config, OriginsComeFromTheParsedAddress) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://abc.example.co/rest/v1?x=1", "https://abc.example.co"},
      {"http://127.0.0.1:24321", "http://127.0.0.1:24321"},
      {"https://www.example.com:8443/en/dashboard#frag", "https://www.example.com:8443"},
      {"https://[::1]:9/x", "https://[::1]:9"},
      {"not a url", ""},
      {"/relative/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;
}

TEST(Config, ContentSecurityPolicyListsExactlyTheConfiguredHosts) {
  Settings s;
  s.serverUrl = "https://abc.example.co";
  s.updateEndpoint = "https://updates.example.com/latest.json";
  s.backOfficeDashboardUrl = "https://www.example.com/en/dashboard";
  // The server is listed twice, as https and as wss; the update and back-office addresses lose
  // their paths and get no wss twin.
  EXPECT_EQ(contentSecurityPolicy(s),
            "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; connect-src 'self' https://abc.example.co wss://abc.example.co "
            "https://updates.example.com https://www.example.com");
  s.devBuild = true;
  EXPECT_NE(contentSecurityPolicy(s).find("http://localhost:1420 ws://localhost:1420"), std::string::npos);
  s.devBuild = false;
  // Searching for the bare port covers the http and the ws address at once.
  EXPECT_EQ(contentSecurityPolicy(s).find("1420"), std::string::npos);
  // An unconfigured build contacts nothing but itself.
  EXPECT_EQ(contentSecurityPolicy({}).substr(contentSecurityPolicy({}).find("connect-src")), "connect-src 'self'");
}

TEST(Config, MalformedSettingsFailTheBuild) {
  Settings s;
  s.serverUrl = "::::";
  EXPECT_THROW(buildConfig(s), std::runtime_error);
}

TEST(Config, LargeStackThreadHasEightMebibytes) {
  size_t size = 0;
  // The work fills a local by reference, and size is read straight after, so the call must not
  // return before the work has ended. The attributes are asked for inside the lambda because
  // pthread_self has to name the new thread.
  ASSERT_TRUE(runOnLargeStack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(size, 8u * 1024u * 1024u);
}
