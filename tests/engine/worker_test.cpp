#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Application.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/LocalServer.h"
#include "support/MisbehavingServer.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

using testsupport::LocalServer;
using testsupport::TempDir;
using testsupport::Utf8;
using testsupport::WorkerHarness;

std::u16string U16(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

bool Contains(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// Index of the first event equal to `event` at or after `from`; events.size() when none.
size_t Find(const std::vector<std::string>& events, const std::string& event, size_t from = 0) {
  for (size_t i = from; i < events.size(); ++i)
    if (events[i] == event) return i;
  return events.size();
}

void ExpectEndSteps(const WorkerHarness& h) {
  EXPECT_EQ(h.FileBar.Pos, 1);
  EXPECT_EQ(h.FileBar.Maximum, 1);
  EXPECT_EQ(h.TotalBar.Pos, 1);
  EXPECT_EQ(h.TotalBar.Maximum, 1);
  EXPECT_TRUE(h.SizeLabel.Caption.empty());
  EXPECT_TRUE(h.SpeedLabel.Caption.empty());
  EXPECT_FALSE(h.SizeLabel.Visible);
  EXPECT_FALSE(h.SpeedLabel.Visible);
  EXPECT_TRUE(h.StartButton.Enabled);
  EXPECT_TRUE(h.CheckButton.Enabled);
}

TEST(Worker, FetchesAndParsesTheList) {
  TempDir root, install;
  testsupport::ScopedChdir inInstall(install.Path());
  testsupport::WriteFile(install / "a.dat", "abc");
  // A once-entry whose file is there needs nothing: the run ends with message 7.
  const std::string list = "<files>\n<normal path=\"a.dat\" size=\"3\" hash=\"" +
                           std::string(32, 'a') + "\" once=\"once\" />\n</files>\n";
  testsupport::WriteFile(root / "files.xml", list);
  LocalServer server(root.Path());

  WorkerHarness h;
  TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(server.BaseUrl())));
  h.Run(worker);

  EXPECT_TRUE(h.Boxes.Boxes().empty());
  EXPECT_EQ(*worker.ListBody, list);
  EXPECT_EQ(worker.RequestUrl, server.BaseUrl() + "files.xml");
  EXPECT_EQ(worker.Outcome(), RunOutcome::Updated);
  EXPECT_EQ(h.StatusLabel.Caption, u"All files are up to date, You may start the game");
  const std::vector<std::string> events = h.Log.Events();
  // Buttons off, then message 8 with its index, the labels shown, the list's size from its
  // Content-Length, the received bytes, then the status line cleared and the labels hidden.
  const size_t off = Find(events, "start.enabled=0");
  const size_t tag = Find(events, "status.tag=8", off);
  const size_t caption = Find(events, "status.caption=Downloading updates list", tag);
  const size_t max = Find(events, "total.max=" + std::to_string(list.size()), caption);
  const size_t size = Find(events, "size.caption=0.0 MB of 0.0 MB", max);
  const size_t cleared = Find(events, "status.caption=", size);
  const size_t hidden = Find(events, "size.visible=0", size);
  EXPECT_LT(off, events.size());
  EXPECT_LT(tag, caption);
  EXPECT_TRUE(Contains(events, "size.visible=1"));
  EXPECT_LT(caption, max);
  EXPECT_LT(max, size);
  EXPECT_TRUE(Contains(events, "file.position=" + std::to_string(list.size())));
  EXPECT_LT(size, events.size());
  EXPECT_LT(cleared, events.size());
  EXPECT_LT(hidden, events.size());
  ExpectEndSteps(h);
  EXPECT_EQ(events.back(), "check.enabled=1");
  EXPECT_TRUE(Contains(events, "taskbar.state=noprogress"));
}

TEST(Worker, NoServerListening) {
  WorkerHarness h;
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
  TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(url)));
  h.Run(worker);

  const auto boxes = h.Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"");
  EXPECT_EQ(boxes[0].Caption, u"Unable to download...");
  EXPECT_EQ(boxes[0].Icon, Platform::BoxIcon::Error);
  EXPECT_EQ(h.StatusLabel.Caption, u"Could not update files");
  EXPECT_EQ(h.StatusLabel.Tag, 3);
  ExpectEndSteps(h);
  EXPECT_EQ(worker.Outcome(), RunOutcome::NotUpdated);
  // The box comes before message 3 reaches the status line.
  const auto events = h.Log.Events();
  EXPECT_LT(Find(events, "box=Unable to download...: "),
            Find(events, "status.caption=Could not update files"));
}

// An answer with a status outside 200 to 299 is a failed list transfer, whatever its body:
// the transfer box names the status, then message 3 and the end steps.
TEST(Worker, ErrorStatusFailsTheListTransfer) {
  struct Case {
    int Status;
    const char* Body;
  };
  const Case cases[] = {
      {404, "<html><body>Not here"},
      {503, "<error code=\"503\"/>"},  // well-formed XML: as a list, it would list nothing
      {301, "<files/>"},               // redirects are not followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    TempDir root;
    testsupport::MisbehavingServer server(root.Path());
    server.Rule("GET /files.xml", "{\"status\": " + std::to_string(c.Status) +
                                      ", \"body\": " + testsupport::JsonString(c.Body) + "}");

    WorkerHarness h;
    TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(server.BaseUrl())));
    h.Run(worker);

    const auto boxes = h.Boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Utf8(boxes[0].Text),
              "The update server answered with HTTP status " + std::to_string(c.Status) + ".");
    EXPECT_EQ(boxes[0].Caption, u"Unable to download...");
    EXPECT_EQ(h.StatusLabel.Caption, u"Could not update files");
    EXPECT_EQ(h.StatusLabel.Tag, 3);
    EXPECT_EQ(worker.Outcome(), RunOutcome::NotUpdated);
    ExpectEndSteps(h);
  }
}

// A list beyond 64 MiB fails its transfer with a box that says so, whether the server announces
// its size or streams it without one; the body is not kept beyond the limit.
TEST(Worker, ListBeyondItsLimitFails) {
  const std::string block(1024 * 1024, ' ');
  const std::vector<std::string> rules = {
      R"({"body": "<files/>", "length": 104857600})",
      R"({"body": )" + testsupport::JsonString(block) + R"(, "repeat": 65, "length": -1})",
  };
  for (const std::string& rule : rules) {
    SCOPED_TRACE(rule.substr(0, 40));
    TempDir root;
    testsupport::MisbehavingServer server(root.Path());
    server.Rule("GET /files.xml", rule);

    WorkerHarness h;
    TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(server.BaseUrl())));
    h.Run(worker);

    const auto boxes = h.Boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, u"The update list is larger than 64 MiB.");
    EXPECT_EQ(boxes[0].Caption, u"Unable to download...");
    EXPECT_EQ(h.StatusLabel.Caption, u"Could not update files");
    EXPECT_LE(worker.ListBody->size(), MaxListBytes);
    ExpectEndSteps(h);
  }
}

// A list that comes slower than the floor of 1 KiB/s for the whole stall time fails like a
// broken connection; one a little above the floor arrives. (The stall time is shortened from
// 60 to 2 seconds here.)
TEST(Worker, ListSlowerThanTheFloorFails) {
  SetStallSeconds(2);
  struct Case {
    int Rate;  // bytes per second
    bool Arrives;
  };
  for (const Case c : {Case{200, false}, Case{4000, true}}) {
    SCOPED_TRACE(c.Rate);
    TempDir root;
    testsupport::MisbehavingServer server(root.Path());
    // 40 s of data at the slow rate, 2 s at the fast one.
    const std::string list = "<files>" + std::string(8000 - 15, ' ') + "</files>";
    server.Rule("GET /files.xml", R"({"body": )" + testsupport::JsonString(list) + R"(, "rate": )" +
                                      std::to_string(c.Rate) + "}");

    WorkerHarness h;
    TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(server.BaseUrl())));
    h.Run(worker);

    if (c.Arrives) {
      EXPECT_TRUE(h.Boxes.Boxes().empty());
      EXPECT_EQ(*worker.ListBody, list);
      EXPECT_EQ(worker.Outcome(), RunOutcome::Updated);
    } else {
      const auto boxes = h.Boxes.Boxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text, u"");
      EXPECT_EQ(boxes[0].Caption, u"Unable to download...");
      EXPECT_EQ(h.StatusLabel.Caption, u"Could not update files");
      EXPECT_LT(worker.ListBody->size(), list.size());
    }
    ExpectEndSteps(h);
  }
  SetStallSeconds(60);
}

TEST(Worker, ListWithoutContentLengthShowsWhatArrived) {
  TempDir root;
  // Streamed in pieces without a Content-Length (chunked transfer encoding).
  testsupport::WriteFile(root / "router.php",
                         "<?php echo '<files>'; flush(); echo str_repeat(' ', 300000); flush();"
                         " echo '</files>';");
  LocalServer server(root.Path(), root / "router.php");

  WorkerHarness h;
  TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(server.BaseUrl())));
  h.Run(worker);
  EXPECT_TRUE(h.Boxes.Boxes().empty());
  const auto events = h.Log.Events();
  EXPECT_TRUE(Contains(events, "size.caption=0.3 MB of 0.3 MB"));
  EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("file.max=", 0) == 0 && e != "file.max=1";
  }));
}

TEST(Worker, RaisedErrorEndsTheRunWithoutEndSteps) {
  TempDir root;
  testsupport::WriteFile(root / "files.xml", "<files><normal path=\"a\" hash=\"xyz\"/></files>");
  LocalServer server(root.Path());

  WorkerHarness h;
  Platform::SetApplicationTitle(u"Varnholt");
  TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(U16(server.BaseUrl())));
  h.Run(worker);

  const auto boxes = h.Boxes.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"Invalid hash: xyz");
  EXPECT_EQ(boxes[0].Caption, u"Varnholt");
  EXPECT_FALSE(h.StartButton.Enabled);
  EXPECT_FALSE(h.CheckButton.Enabled);
  EXPECT_EQ(worker.Outcome(), RunOutcome::RaisedError);
  EXPECT_FALSE(Contains(h.Log.Events(), "taskbar.state=noprogress"));
  curl_easy_cleanup(CurlHandle);  // the run leaves the handle as it was
  CurlHandle = nullptr;
}

TEST(Worker, AddressWithoutTrailingSlashEndsTheProcess) {
  for (const std::u16string url : {u"http://127.0.0.1/updates", u""}) {
    EXPECT_EXIT(
        {
          WorkerHarness h;
          Platform::SetMessageBoxService(nullptr);  // the console's box: one line on stderr
          TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(url));
        },
        ::testing::ExitedWithCode(1),
        "Error: Address is not ending with \"/\"! \\(Did you use Skinwright\\?\\)");
  }
}

TEST(Worker, PublishAppliesOnlyWhatWasSetInOrder) {
  WorkerHarness h;
  TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(u"http://x/"));
  h.TotalBar.Maximum = 50;
  // Two values before one publish: only the last of each; the taskbar reads the bar between
  // the position and the new maximum.
  worker.SetTotalPosition(5).SetTotalPosition(7).SetTotalMax(200).SetStatusText(u"one");
  worker.SetStatusText(u"two").SetStatusIndex(-4).ShowTransferLabels(true);
  worker.Publish();
  EXPECT_EQ(h.Log.Events(),
            (std::vector<std::string>{"status.tag=-4", "size.visible=1", "speed.visible=1",
                                      "total.position=7", "taskbar.value=7/50", "total.max=200",
                                      "status.caption=two"}));
  h.Log.Clear();
  worker.Publish();  // nothing set since: nothing changes
  EXPECT_TRUE(h.Log.Events().empty());
  worker.SetTotalPosition(8);
  worker.Publish();
  EXPECT_EQ(h.Log.Events(), (std::vector<std::string>{"total.position=8", "taskbar.value=8/200"}));

  // Without a taskbar the slot is skipped.
  h.TaskbarSlot = nullptr;
  h.Log.Clear();
  worker.SetTotalPosition(9);
  worker.Publish();
  EXPECT_EQ(h.Log.Events(), (std::vector<std::string>{"total.position=9"}));
}

TEST(Worker, MessagesByIndex) {
  WorkerHarness h;
  TDownloaderThread worker(h.StoredTimestamp, h.TaskbarSlot, h.Settings(u"http://x/"));
  EXPECT_EQ(worker.MessageText(8), u"Downloading updates list");
  EXPECT_EQ(worker.MessageText(18), u"");
  EXPECT_EQ(worker.MessageText(-1), u"");
  worker.ShowMessage(7);
  worker.Publish();
  EXPECT_EQ(h.StatusLabel.Tag, 7);
  EXPECT_EQ(h.StatusLabel.Caption, u"All files are up to date, You may start the game");
}

}  // namespace
