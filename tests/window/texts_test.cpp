// The window's texts and languages on the real resources of the built launcher: the catalogue,
// the status line across a language switch, the language pictures and the skin fonts.

#include <gtest/gtest.h>

#include <QFontDatabase>

#include "Platform/Qt/QtWindowThread.h"
#include "Platform/Resources.h"
#include "Units/MainWnd/MainWnd.h"

namespace {

class WindowTexts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Platform::SetExecutableResourceFile(VARNHOLT_LAUNCHER_EXE);
    InstallSkinFonts();
  }
  static void TearDownTestSuite() { Platform::SetExecutableResourceFile(""); }

  WindowTexts() : Form(Thread) {
    Form.Pack.Load(Platform::ResourceName(1u));
    Form.LoadTexts(u"");
  }

  QImage PackImage(int32_t id) const {
    QImage image;
    Form.Pack.GetImage(id, image);
    return image.convertToFormat(QImage::Format_ARGB32);
  }
  static QImage Shown(const TImgBtn* button) {
    return button->Picture().Image().convertToFormat(QImage::Format_ARGB32);
  }

  Platform::QtWindowThread Thread;
  TMainForm Form;
};

}  // namespace

TEST_F(WindowTexts, StartUpLoadsTheFirstLanguage) {
  ASSERT_EQ(Form.Messages.size(), 18u);
  EXPECT_EQ(Form.Messages[0], u"VovivuZezer|Purple Purse");
  EXPECT_EQ(Form.lblStatus->Caption(), u"Checking files, please wait...");
  EXPECT_EQ(Form.lblStatus->font().family(), QStringLiteral("Purple Purse"));
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Purple Purse")));
  EXPECT_EQ(Form.fileProgress->Caption(), u"File Progress");
  // Both buttons are disabled in the form: they show their disabled pictures.
  EXPECT_EQ(Shown(Form.StartBtn), PackImage(53));
  EXPECT_EQ(Shown(Form.FullCheckBtn), PackImage(50));
}

TEST_F(WindowTexts, SwitchKeepsTheStatusLinesMeaning) {
  struct Case {
    int32_t Tag;
    std::u16string Caption;
    std::u16string Expected;
  } cases[] = {
      {-4, u"Downloading data\\maps\\r1.pak", u"Baixando data\\maps\\r1.pak"},
      {7, u"All files are up to date, You may start the game",
       u"Todos os arquivos estão atualizados, pode iniciar o jogo."},
      {0, u"left as it is", u"left as it is"},
  };
  for (const Case& c : cases) {
    Form.SwitchLanguage(0);
    Form.lblStatus->SetTag(c.Tag);
    Form.lblStatus->SetCaption(c.Caption);
    emit Form.secondlangBtn->clicked();
    EXPECT_EQ(Form.LanguageBase, 100);
    EXPECT_EQ(Form.lblStatus->Tag(), c.Tag);
    EXPECT_EQ(Form.lblStatus->Caption(), c.Expected);
    EXPECT_EQ(Form.Messages[3], u"Não foi possível atualizar os arquivos.");
    // The pictures change with the language whatever the status line shows.
    EXPECT_EQ(Shown(Form.StartBtn), PackImage(153));
  }
  // And back: the path survives a second switch.
  Form.lblStatus->SetTag(-4);
  Form.lblStatus->SetCaption(u"Baixando bin\\varnholt");
  emit Form.engBtn->clicked();
  EXPECT_EQ(Form.lblStatus->Caption(), u"Downloading bin\\varnholt");
}

TEST_F(WindowTexts, TheActiveLanguageReloadsNothing) {
  Form.lblStatus->SetTag(1);
  Form.lblStatus->SetCaption(u"not reloaded");
  emit Form.engBtn->clicked();
  EXPECT_EQ(Form.lblStatus->Caption(), u"not reloaded");
  EXPECT_EQ(Form.LanguageBase, 0);
}

TEST_F(WindowTexts, ButtonPicturesFollowTheirState) {
  Form.StartBtn->SetEnabled(true);
  Form.SwitchLanguage(100);
  EXPECT_EQ(Shown(Form.StartBtn), PackImage(154));      // enabled: L+54
  EXPECT_EQ(Shown(Form.FullCheckBtn), PackImage(150));  // still disabled: L+50
  Form.StartBtn->SetEnabled(false);
  EXPECT_EQ(Shown(Form.StartBtn), PackImage(153));
  Form.StartBtn->SetEnabled(true);
  EXPECT_EQ(Shown(Form.StartBtn), PackImage(154));
}

TEST_F(WindowTexts, TheShippedFormShapesTheWindow) {
  const std::vector<ShapeControl> controls = Form.ShapeControls();
  const QImage mask = PaintDragMask(QSize(1044, 660), controls);
  const QRegion region = BuildWindowRegion(controls);
  // The status line drags; Start, the close button and the news panel's place do not.
  EXPECT_NE(mask.pixelColor(300, 605), QColor(Qt::black));
  EXPECT_EQ(mask.pixelColor(850, 570), QColor(Qt::black));
  EXPECT_EQ(mask.pixelColor(500, 300), QColor(Qt::black));
  EXPECT_TRUE(region.contains(QPoint(500, 300)));
  EXPECT_TRUE(region.contains(QPoint(300, 605)));
  // The hidden controls beyond the window's width add nothing.
  EXPECT_FALSE(region.intersects(QRect(1044, 0, 400, 660)));
}

TEST(WindowFonts, AFontThatIsNotThereEndsTheProcess) {
  Platform::SetExecutableResourceFile(VARNHOLT_LAUNCHER_EXE);
  EXPECT_EXIT(InstallFont(u"NoSuchFont"), ::testing::ExitedWithCode(1), "FindResource: Failure");
  EXPECT_EXIT(InstallFont(u""), ::testing::ExitedWithCode(1), "FindResource: Failure");
  // Not a font: the font database refuses it.
  EXPECT_EXIT(InstallFont(u"CloseBtn.Picture"), ::testing::ExitedWithCode(1),
              "AddFontMemResourceEx: Failure");
  Platform::SetExecutableResourceFile("");
}
