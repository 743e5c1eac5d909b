/*
 * Drives the image settings window inside a started program. The window edits a draft copy of the
 * settings, with one set of overlay controls serving whichever of the date and text tabs is shown.
 * Only Save writes the draft to the store in a fixed order and puts it in force, while Cancel or
 * Escape drops it. Further tests check the texts and layout in each language, the resize, quality,
 * colour and font controls, an upload cycle that must ignore unsaved edits, and the preview
 * window's sizing of the finished picture.
 */
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/camera_view.h"
#include "gui/image_settings_window.h"
#include "gui/preview_window.h"
#include "gui/program_fixture.h"
#include "imaging/picture_effects.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_support.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

class ImageSettingsWindowTest : public ProgramTest {
protected:
    // Starts the program with the values already in the store, in English.
    void startProgram() {
        storeLanguage(QStringLiteral("English"));
        start();
        runStartup();
    }

    void openWindow() {
        TheImageSettingsWindow->openFromMainWindow();
        ASSERT_TRUE(TheImageSettingsWindow->isVisible());
    }

    static void store(const QString& name, qint32 value) {
        SettingsStore settings;
        // Values written here before startProgram are what start-up loads, as the opening test
        // shows.
        settings.openKey(SettingsStore::ProgramKey, true);
        settings.writeInteger(name, value);
    }

    static SettingsStore storedSettings() {
        SettingsStore settings;
        settings.openKey(SettingsStore::ProgramKey, false);
        return settings;
    }

    // The position button under the marker; -1 when it lies under none.
    static int markedPosition() {
        for (std::size_t n = 0; n < TheImageSettingsWindow->positionButtons.size(); ++n) {
            // Only the horizontal position is compared, so the marker counts as under a button
            // when their left edges match.
            if (TheImageSettingsWindow->positionButtons[n]->x() == TheImageSettingsWindow->positionMarker->x()) {
                return static_cast<int>(n);
            }
        }
        return -1;
    }

    void openTestPattern() {
        TheMainWindow->cameraView->setDriverIndex(0);
        TheMainWindow->cameraView->setDriverOpen(true);
        // Waits for the background opening to end before the tests need frames.
        ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
        ASSERT_TRUE(TheMainWindow->cameraView->isDriverOpen());
    }
};

TEST_F(ImageSettingsWindowTest, TheSharedControlsEditTheRecordOfTheTabShown) {
    startProgram();
    openWindow();
    EXPECT_EQ(TheImageSettingsWindow->overlayTabs->tabText(0), QStringLiteral("Date"));
    EXPECT_EQ(TheImageSettingsWindow->overlayTabs->tabText(1), QStringLiteral("Text"));

    struct Tab {
        int index;
        const OverlayTextStyle* edited;
        const OverlayTextStyle* untouched;
        bool freeTextShown;
    };
    const Settings& draft = TheImageSettingsWindow->draft();
    // edited points into the window's draft, so each check below reads the record the controls
    // changed, and untouched is the other tab's record.
    const Tab tabs[] = {{0, &draft.date, &draft.text, false}, {1, &draft.text, &draft.date, true}};
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.index);
        // Switching the tab loads that tab's record into the shared controls.
        TheImageSettingsWindow->overlayTabs->setCurrentIndex(tab.index);
        // The tab's record is shown.
        EXPECT_EQ(TheImageSettingsWindow->fontSizeEdit->value(), tab.edited->size);
        EXPECT_EQ(TheImageSettingsWindow->marginEdit->value(), tab.edited->margin);
        EXPECT_EQ(TheImageSettingsWindow->fontChoice->currentText(), tab.edited->fontName);
        // Colours are stored with red in the low byte: 0x0000FF is pure red, and 0x00FFFF gives
        // red 255, green 255, blue 0.
        EXPECT_EQ(TheImageSettingsWindow->colorButton->color(),
                  QColor(tab.edited->color & 0xFF, (tab.edited->color >> 8) & 0xFF, (tab.edited->color >> 16) & 0xFF));
        EXPECT_EQ(TheImageSettingsWindow->overlayEnabledCheck->isChecked(), tab.edited->enabled);
        EXPECT_EQ(TheImageSettingsWindow->outlineCheck->isChecked(), tab.edited->outline);
        EXPECT_EQ(markedPosition(), tab.edited->position);
        EXPECT_EQ(TheImageSettingsWindow->overlayTextEdit->isVisible(), tab.freeTextShown);

        // Edits go into that record alone.
        const OverlayTextStyle other = *tab.untouched;
        const QString text = tab.edited->text;
        // Button 2 is the top right corner, as the tooltip test below shows.
        TheImageSettingsWindow->positionButtons[2]->click();
        // The values differ per tab (30 and 31, 20 and 21), so an edit that lands in the wrong
        // record shows up.
        TheImageSettingsWindow->marginEdit->setValue(30 + tab.index);
        TheImageSettingsWindow->fontSizeEdit->setValue(20 + tab.index);
        TheImageSettingsWindow->fontChoice->setCurrentText(QStringLiteral("Typed Face %1").arg(tab.index));
        TheImageSettingsWindow->overlayEnabledCheck->setChecked(false);
        const bool outline = !tab.edited->outline;
        TheImageSettingsWindow->outlineCheck->setChecked(outline);
        TheImageSettingsWindow->overlayTextEdit->setText(QStringLiteral("free text %1").arg(tab.index));
        EXPECT_EQ(tab.edited->position, 2);
        EXPECT_EQ(TheImageSettingsWindow->selectedPosition, 2);
        EXPECT_EQ(markedPosition(), 2);
        EXPECT_EQ(tab.edited->margin, 30 + tab.index);
        EXPECT_EQ(tab.edited->size, 20 + tab.index);
        EXPECT_EQ(tab.edited->fontName, QStringLiteral("Typed Face %1").arg(tab.index));
        EXPECT_FALSE(tab.edited->enabled);
        EXPECT_EQ(tab.edited->outline, outline);
        // The date tab hides the free-text box, so its record's text stays as it was.
        EXPECT_EQ(tab.edited->text, tab.freeTextShown ? QStringLiteral("free text 1") : text);
        EXPECT_EQ(*tab.untouched, other);
    }

    // A code without a button, possible from the store, leaves the marker where it was.
    TheImageSettingsWindow->cancelButton->click();
    // 9 matches none of the five buttons, whose codes run from 0 to 4.
    putInForce([&](Settings& s) { s.date.position = 9; });
    openWindow();
    TheImageSettingsWindow->overlayTabs->setCurrentIndex(1);
    TheImageSettingsWindow->positionButtons[4]->click();
    TheImageSettingsWindow->overlayTabs->setCurrentIndex(0);
    // Back on the date tab, whose code 9 has no button, the marker stays under button 4 from the
    // text tab, and the draft keeps 9.
    EXPECT_EQ(markedPosition(), 4);
    EXPECT_EQ(draft.date.position, 9);
}

TEST_F(ImageSettingsWindowTest, EachLanguagesTextsFitTheirControlsAlsoWhenAppliedWhileTheWindowIsOpen) {
    startProgram();
    openWindow();
    for (const char* language : {"Polski", "English"}) {
        SCOPED_TRACE(language);
        // Applied while the window is already open, so the layout must follow the new texts
        // without reopening.
        TheMainWindow->applyLanguageFile(
            programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(language))));
        QCoreApplication::processEvents();
        const QPushButton* const buttons[] = {TheImageSettingsWindow->cancelButton,
                                              TheImageSettingsWindow->previewButton,
                                              TheImageSettingsWindow->saveButton};
        for (const QPushButton* button : buttons) {
            // Each button is at least as wide as its text needs, the three sit left to right
            // without overlapping, and the last one ends inside the window.
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
        EXPECT_LT(buttons[0]->geometry().right(), buttons[1]->x());
        EXPECT_LT(buttons[1]->geometry().right(), buttons[2]->x());
        EXPECT_LE(buttons[2]->geometry().right(), TheImageSettingsWindow->width());
        // The overlay editor's labels end before the controls right of them.
        const int controlsLeft =
            TheImageSettingsWindow->positionButtons[0]->mapTo(TheImageSettingsWindow->overlayTabs, QPoint()).x();
        for (const QLabel* label : {TheImageSettingsWindow->positionLabel, TheImageSettingsWindow->marginLabel,
                                    TheImageSettingsWindow->colorLabel, TheImageSettingsWindow->fontSizeLabel,
                                    TheImageSettingsWindow->fontLabel}) {
            EXPECT_LT(label->x() + label->sizeHint().width(), controlsLeft) << label->text().toStdString();
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
    }
    // The loop ends on English, so its texts are the ones shown last.
    EXPECT_EQ(TheImageSettingsWindow->previewButton->text(), QStringLiteral("Picture preview"));
}

TEST_F(ImageSettingsWindowTest, OpeningAfterStartShowsTheStoredSettingsAndChangesNone) {
    // Written before start: the store's "margin" feeds the overlay margin in force, while the date
    // and text margins come from their own names or defaults.
    store(QStringLiteral("date-pos"), 2);
    store(QStringLiteral("margin"), 25);
    store(QStringLiteral("text-margin"), 4);
    store(QStringLiteral("resize"), 1);
    store(QStringLiteral("resize width"), 5000);
    store(QStringLiteral("jpeg quality"), 55);
    startProgram();
    EXPECT_EQ(inForce().image.overlayMargin, 25); // the margin box's holder

    openWindow();
    EXPECT_EQ(markedPosition(), 2);
    EXPECT_EQ(inForce().date.position, 2);
    // The box shows the margin of the tab shown (the date's default, the box's designed number); the
    // stored box value goes into no overlay.
    EXPECT_EQ(TheImageSettingsWindow->marginEdit->value(), 10);
    EXPECT_EQ(TheImageSettingsWindow->draft().date.margin, 10);
    EXPECT_EQ(TheImageSettingsWindow->draft().text.margin, 4);
    // Opening the window sets the draft's overlay margin to the box's number, 10, instead of the
    // stored 25.
    EXPECT_EQ(TheImageSettingsWindow->draft().image.overlayMargin, 10);
    // The resize box is ticked from the store, so the width box is enabled and shows 5000, and
    // quality 55 appears in both the box and the slider.
    EXPECT_TRUE(TheImageSettingsWindow->resizeCheck->isChecked());
    EXPECT_TRUE(TheImageSettingsWindow->widthEdit->isEnabled());
    EXPECT_EQ(TheImageSettingsWindow->widthEdit->value(), 5000);
    EXPECT_EQ(TheImageSettingsWindow->qualityEdit->value(), 55);
    EXPECT_EQ(TheImageSettingsWindow->qualitySlider->value(), 55);

    // Saving right away stores what was loaded; "margin" is the box's number.
    TheImageSettingsWindow->saveButton->click();
    const SettingsStore saved = storedSettings();
    EXPECT_EQ(saved.readInteger(QStringLiteral("margin")), 10);
    EXPECT_EQ(saved.readInteger(QStringLiteral("date-margin")), 10);
    EXPECT_EQ(saved.readInteger(QStringLiteral("text-margin")), 4);
    EXPECT_EQ(saved.readString(QStringLiteral("text")), QStringLiteral("skyloupe.example.net"));
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ImageSettingsWindowTest, SaveWritesTheWindowsValuesInOrderAndHidesIt) {
    startProgram();
    openWindow();
    TheImageSettingsWindow->qualitySlider->setValue(35);
    TheImageSettingsWindow->greyscaleCheck->setChecked(true);
    TheImageSettingsWindow->positionButtons[4]->click();
    TheImageSettingsWindow->overlayTabs->setCurrentIndex(1);
    // The window starts on the date tab, so button 4 sets date-pos, and the 12 typed on the text
    // tab becomes both text-margin and margin.
    TheImageSettingsWindow->marginEdit->setValue(12);
    TheImageSettingsWindow->saveButton->click();

    EXPECT_FALSE(TheImageSettingsWindow->isVisible());
    const SettingsStore saved = storedSettings();
    const char* const names[] = {
        "language",    "jpeg quality", "jpeg smoothing", "jpeg progressive", "grayscale",
        "invert",      "resize",       "resize width",   "resize height",    "margin",
        "text",        "text-enabled", "text-name",      "text-size",        "text-margin",
        "text-color",  "text-pos",     "date-enabled",   "date-name",        "date-size",
        "date-margin", "date-color",   "date-pos",       "text-outline",     "date-outline",
    };
    QStringList expected;
    for (const char* name : names) {
        expected << QString::fromUtf8(name);
    }
    // The names must come back in exactly this order, so the order of writes in Save is part of
    // what is checked.
    EXPECT_EQ(saved.valueNames(), expected);
    EXPECT_EQ(saved.readInteger(QStringLiteral("jpeg quality")), 35);
    EXPECT_TRUE(saved.readBool(QStringLiteral("grayscale")));
    EXPECT_EQ(saved.readInteger(QStringLiteral("date-pos")), 4);
    // text-pos keeps its value of 3, as no button was clicked on the text tab.
    EXPECT_EQ(saved.readInteger(QStringLiteral("text-pos")), 3);
    EXPECT_EQ(saved.readInteger(QStringLiteral("margin")), 12); // the margin of the tab shown last
    EXPECT_EQ(saved.readInteger(QStringLiteral("text-margin")), 12);
    // date-margin keeps its default of 10, since the 12 was typed on the text tab.
    EXPECT_EQ(saved.readInteger(QStringLiteral("date-margin")), 10);
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ImageSettingsWindowTest, AWriteThatFailsStopsSaveWithTheErrorShownAndTheWindowOpen) {
    startProgram();
    openWindow();
    QFile::remove(home.settingsFile());
    // A folder in place of the settings file makes the writes fail; Save shows the one error, for
    // 'jpeg quality', and stops there.
    ASSERT_TRUE(QDir().mkpath(home.settingsFile())); // a folder where the file should be
    TheImageSettingsWindow->saveButton->click();
    ASSERT_EQ(errors.messages.size(), 1);
    EXPECT_EQ(errors.messages[0], QStringLiteral("Failed to set data for 'jpeg quality'"));
    EXPECT_TRUE(TheImageSettingsWindow->isVisible());
}

TEST_F(ImageSettingsWindowTest, ItsTitleAndPositionButtonsSayWhatTheyAre) {
    startProgram();
    openWindow();
    EXPECT_EQ(TheImageSettingsWindow->windowTitle(), QStringLiteral("Image settings"));
    const QStringList corners{QStringLiteral("bottom right corner"), QStringLiteral("bottom left corner"),
                              QStringLiteral("top right corner"), QStringLiteral("top left corner"),
                              QStringLiteral("centre")};
    // Button n's tooltip gives its place, so position codes 0 to 4 mean bottom right, bottom left,
    // top right, top left and centre.
    for (std::size_t n = 0; n < TheImageSettingsWindow->positionButtons.size(); ++n) {
        EXPECT_EQ(TheImageSettingsWindow->positionButtons[n]->toolTip(), corners[qsizetype(n)]);
    }
}

// The window edits a draft: nothing is in force before Save; Cancel and Escape drop the draft.
TEST_F(ImageSettingsWindowTest, EditsStayInTheDraftUntilSaveAndCancelDropsThem) {
    startProgram();
    const Settings saved = Settings(inForce()); // a copy: the settings in force may change
    openWindow();
    const std::pair<QCheckBox*, const bool*> boxes[] = {
        {TheImageSettingsWindow->smoothingCheck, &TheImageSettingsWindow->draft().image.jpegSmoothing},
        {TheImageSettingsWindow->progressiveCheck, &TheImageSettingsWindow->draft().image.jpegProgressive},
        {TheImageSettingsWindow->greyscaleCheck, &TheImageSettingsWindow->draft().image.greyscale},
        {TheImageSettingsWindow->negativeCheck, &TheImageSettingsWindow->draft().image.negative},
        {TheImageSettingsWindow->resizeCheck, &TheImageSettingsWindow->draft().image.resize},
    };
    // Each box sets its own field of the draft at once, while the settings in force stay as saved.
    for (const auto& [box, drafted] : boxes) {
        box->setChecked(true);
        EXPECT_TRUE(*drafted) << box->objectName().toStdString();
    }
    TheImageSettingsWindow->overlayTabs->setCurrentIndex(1);
    TheImageSettingsWindow->overlayTextEdit->setText(QStringLiteral("typed"));
    EXPECT_EQ(inForce(), saved);
    TheImageSettingsWindow->cancelButton->click();
    EXPECT_FALSE(TheImageSettingsWindow->isVisible());
    EXPECT_EQ(inForce(), saved);
    // Nothing reached the store either: no greyscale value was ever written.
    EXPECT_FALSE(storedSettings().valueExists(QStringLiteral("grayscale")));

    // Shown again, the window shows what is in force; Escape cancels as Cancel does, Save puts the
    // draft in force.
    openWindow();
    EXPECT_FALSE(TheImageSettingsWindow->greyscaleCheck->isChecked());
    TheImageSettingsWindow->greyscaleCheck->setChecked(true);
    // Escape with greyscale ticked leaves the setting in force off, as Cancel would.
    QTest::keyClick(TheImageSettingsWindow, Qt::Key_Escape);
    EXPECT_FALSE(inForce().image.greyscale);
    openWindow();
    TheImageSettingsWindow->greyscaleCheck->setChecked(true);
    TheImageSettingsWindow->saveButton->click();
    EXPECT_TRUE(inForce().image.greyscale);
}

// A cycle that runs while the window is open publishes with the settings in force: an effect that is
// chosen and not saved never reaches the server.
TEST_F(ImageSettingsWindowTest, CyclesPublishWithTheSettingsInForceWhileAnEffectIsUnsaved) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    startProgram();
    openTestPattern();
    // Overlays are off and pictures go out as BMP, so any pixel whose channels differ proves the
    // unsaved greyscale was not applied; a one-second refresh keeps the wait short.
    putInForce([&](Settings& s) {
        s.server.host = server.host();
        s.server.login = QStringLiteral("camera");
        s.server.password = QStringLiteral("test-only-password");
        s.upload.sendAsJpeg = false; // lossless, so that every pixel tells
        s.upload.refreshSeconds = 1;
        s.text.enabled = false;
        s.date.enabled = false;
    });
    openWindow();
    TheImageSettingsWindow->greyscaleCheck->setChecked(true);

    // With sendAsJpeg off, the picture is published as kamera.bmp.
    const QString published = server.stored(QStringLiteral("kamera.bmp"));
    TheMainWindow->uploadSwitchAction->trigger();
    // processEventsUntil keeps the event loop running, so the upload cycle can work while the test
    // waits for the file.
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(published); }));
    // The second trigger stops the cycle, and waiting for the worker to end keeps it from
    // publishing again while the file is read below.
    TheMainWindow->uploadSwitchAction->trigger();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheMainWindow->uploadCycle().runner().isWorkerRunning(); }));
    TheImageSettingsWindow->cancelButton->click();

    // A failed load leaves the image null, which fails the test here.
    const QImage picture(published);
    ASSERT_FALSE(picture.isNull());
    int coloured = 0;
    // Samples every eighth pixel in both directions and counts those that are not grey.
    for (int y = 0; y < picture.height(); y += 8) {
        for (int x = 0; x < picture.width(); x += 8) {
            const QRgb pixel = picture.pixel(x, y);
            coloured += qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel) ? 1 : 0;
        }
    }
    EXPECT_GT(coloured, 0); // the test pattern's colours, not the unsaved greyscale
}

TEST_F(ImageSettingsWindowTest, TheResizeControlsFollowTheResizeBox) {
    startProgram();
    openWindow();
    QWidget* const followers[] = {TheImageSettingsWindow->widthEdit, TheImageSettingsWindow->heightEdit,
                                  TheImageSettingsWindow->sizeList};
    // Ticked, unticked and ticked again: each time the width, height and size list follow the box.
    for (const bool on : {true, false, true}) {
        TheImageSettingsWindow->resizeCheck->setChecked(on);
        for (QWidget* follower : followers) {
            EXPECT_EQ(follower->isEnabled(), on) << follower->objectName().toStdString() << " resize " << on;
        }
    }

    // The list starts at "320 x 240"; two steps down choose "800 x 600".
    EXPECT_EQ(TheImageSettingsWindow->sizeList->currentText(), QStringLiteral("320 x 240"));
    QTest::keyClick(TheImageSettingsWindow->sizeList, Qt::Key_Down);
    QTest::keyClick(TheImageSettingsWindow->sizeList, Qt::Key_Down);
    EXPECT_EQ(TheImageSettingsWindow->widthEdit->value(), 800);
    EXPECT_EQ(TheImageSettingsWindow->heightEdit->value(), 600);
    EXPECT_EQ(TheImageSettingsWindow->draft().image.resizeWidth, 800);
    EXPECT_EQ(TheImageSettingsWindow->draft().image.resizeHeight, 600);

    // A disabled list chooses nothing.
    TheImageSettingsWindow->resizeCheck->setChecked(false);
    QTest::keyClick(TheImageSettingsWindow->sizeList, Qt::Key_Up);
    EXPECT_EQ(TheImageSettingsWindow->widthEdit->value(), 800);
}

TEST_F(ImageSettingsWindowTest, TheQualitySliderAndBoxShowTheSameNumber) {
    startProgram();
    openWindow();
    struct Step {
        QAbstractSlider* sliderOrNull; // the slider moves when set, else the box is set
        int set;
        int shown;
    };
    // Both controls show one number from 0 to 100: 150 becomes 100 and -5 becomes 0, and the
    // draft's quality follows.
    const Step steps[] = {
        {TheImageSettingsWindow->qualitySlider, 35, 35}, {nullptr, 70, 70}, {nullptr, 150, 100}, {nullptr, -5, 0}};
    for (const Step& step : steps) {
        if (step.sliderOrNull) {
            step.sliderOrNull->setValue(step.set);
        } else {
            TheImageSettingsWindow->qualityEdit->setValue(step.set);
        }
        EXPECT_EQ(TheImageSettingsWindow->qualityEdit->value(), step.shown) << step.set;
        EXPECT_EQ(TheImageSettingsWindow->qualitySlider->value(), step.shown) << step.set;
        EXPECT_EQ(TheImageSettingsWindow->draft().image.jpegQuality, step.shown) << step.set;
    }
}

TEST_F(ImageSettingsWindowTest, TheColourDialogOpensWithTheColourLastChosen) {
    startProgram();
    openWindow();
    // Each opening: the colour the dialog starts with; then the user may pick a colour, and confirms or cancels.
    QList<QColor> openedWith;
    // Registers a handler for the next modal dialog, then clicks the colour button to open it; the
    // handler records the starting colour, may pick another, and accepts or rejects.
    const auto answer = [&](bool confirm, std::optional<QColor> pick = {}) {
        test::whenModalShown(&watches, [&openedWith, confirm, pick](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            openedWith << dialog->currentColor();
            if (pick) {
                dialog->setCurrentColor(*pick);
            }
            if (confirm) {
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        TheImageSettingsWindow->colorButton->click();
    };

    answer(true, QColor(Qt::red));
    const Settings& draft = TheImageSettingsWindow->draft();
    // With red in the low byte, the red pick is stored as 0x0000FF.
    EXPECT_EQ(draft.date.color, 0x0000FF);
    EXPECT_EQ(TheImageSettingsWindow->colorButton->color(), QColor(Qt::red));

    TheImageSettingsWindow->overlayTabs->setCurrentIndex(1);
    EXPECT_EQ(TheImageSettingsWindow->colorButton->color(), QColor(Qt::white)); // the free text's colour
    // A rejected dialog leaves the text colour white even though green was picked.
    answer(false, QColor(Qt::green));
    EXPECT_EQ(draft.text.color, 0xFFFFFF);
    EXPECT_EQ(TheImageSettingsWindow->colorButton->color(), QColor(Qt::white));
    // The dialog opens on the colour of the text being edited; confirmed unchanged, it keeps it.
    answer(true);
    // The date's dialog opened on 0x00FFFF, and the text's opened twice on white.
    EXPECT_EQ(openedWith, (QList<QColor>{colorFromValue(0x00FFFF), QColor(Qt::white), QColor(Qt::white)}));
    EXPECT_EQ(draft.text.color, 0xFFFFFF);
    EXPECT_EQ(draft.date.color, 0x0000FF);
}

TEST_F(ImageSettingsWindowTest, TheFontListOffersTheInstalledFacesAndShowsTheFaceDrawnInstead) {
    startProgram();
    QStringList offered;
    for (int i = 0; i < TheImageSettingsWindow->fontChoice->count(); ++i) {
        offered << TheImageSettingsWindow->fontChoice->itemText(i);
    }
    // Each family once: no foundries in brackets, no cuts of a listed family.
    QStringList installed = QFontDatabase::families();
    // Private families are dropped first, as the offered list must equal overlayFontFamilies of
    // the remaining installed ones.
    installed.removeIf([](const QString& family) { return QFontDatabase::isPrivateFamily(family); });
    EXPECT_EQ(offered, overlayFontFamilies(installed));
    EXPECT_TRUE(offered.filter(QStringLiteral("[")).isEmpty()) << offered.join(u',').toStdString();
    EXPECT_EQ(TheImageSettingsWindow->fontChoice->currentText(), QStringLiteral("Tahoma"));
    // The default face is Tahoma, so whether the fallback label shows depends on whether this
    // machine has it.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        EXPECT_TRUE(TheImageSettingsWindow->fontFallbackLabel->isHidden());
    } else {
        EXPECT_FALSE(TheImageSettingsWindow->fontFallbackLabel->isHidden());
        const QString shown = TheImageSettingsWindow->fontFallbackLabel->text();
        ASSERT_TRUE(shown.startsWith(QStringLiteral("→ "))) << shown.toStdString();
        // mid(2) drops the arrow and the space, leaving the family actually drawn, which must be
        // installed.
        EXPECT_TRUE(QFontDatabase::hasFamily(shown.mid(2))) << shown.toStdString();
    }

    const std::pair<QString, bool> faces[] = {
        {QStringLiteral("DejaVu Sans"), false}, {QStringLiteral("No Such Face"), true}, {QString(), true}};
    for (const auto& [face, fallsBack] : faces) {
        TheImageSettingsWindow->fontChoice->setCurrentText(face);
        // The fallback label shows exactly when the chosen face is not the one drawn.
        EXPECT_EQ(TheImageSettingsWindow->fontFallbackLabel->isHidden(), !fallsBack) << face.toStdString();
    }
}

TEST_F(ImageSettingsWindowTest, PreviewShowsTheFinishedPictureAtItsOwnSize) {
    startProgram();
    openTestPattern();
    putInForce([&](Settings& s) {
        s.text.enabled = false;
        s.date.enabled = false;
    });
    openWindow();
    TheImageSettingsWindow->greyscaleCheck->setChecked(true); // unsaved: the preview shows the draft
    struct Case {
        bool asJpeg;
        QSize resize; // empty: no resize
    };
    // Two JPEG cases, one without resize and one at 320 by 240, and a BMP case at 160 by 120 where
    // every pixel can be checked.
    const Case cases[] = {{true, {}}, {false, {160, 120}}, {true, {320, 240}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asJpeg ? "JPEG" : "BMP");
        // The upload format comes from the settings in force, while the resize comes from the
        // draft through the window's controls.
        putInForce([&](Settings& s) { s.upload.sendAsJpeg = c.asJpeg; });
        // An empty size unticks the resize box, so that picture keeps the pattern's own size.
        TheImageSettingsWindow->resizeCheck->setChecked(!c.resize.isEmpty());
        if (!c.resize.isEmpty()) {
            TheImageSettingsWindow->widthEdit->setValue(c.resize.width());
            TheImageSettingsWindow->heightEdit->setValue(c.resize.height());
        }
        TheImageSettingsWindow->previewButton->click();

        const QSize size = c.resize.isEmpty() ? QSize(640, 480) : c.resize; // the test pattern's own size
        EXPECT_TRUE(ThePreviewWindow->isVisible());
        EXPECT_TRUE(TheImageSettingsWindow->isVisible());
        EXPECT_EQ(ThePreviewWindow->size(), size);
        // The picture label fills the whole preview window.
        EXPECT_EQ(ThePreviewWindow->pictureLabel->geometry(), ThePreviewWindow->rect());
        // Converted to RGB888 so that each pixel is read the same way whatever format the pixmap
        // holds.
        const QImage shown = ThePreviewWindow->pictureLabel->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), size);
        if (!c.asJpeg) {
            // Lossless: the greyscale shows in every pixel.
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QRgb pixel = shown.pixel(x, y);
                    // Stops at the first coloured pixel, naming its position.
                    ASSERT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)) << x << "," << y;
                }
            }
        }
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
    // The picture is finished and shown in memory: no frame file is written only to be read back.
    EXPECT_EQ(QDir(StateDir).entryList({QStringLiteral("temp1.*")}, QDir::Files), QStringList());
}

TEST_F(ImageSettingsWindowTest, ThePreviewWindowKeepsAPictureLargerThanTheScreenWholeOnIt) {
    startProgram();
    // availableGeometry leaves out reserved areas such as panels, so this is the space a window
    // can use.
    const QSize screen = ThePreviewWindow->screen()->availableGeometry().size();
    const auto picture = [&](const char* name, QSize size) {
        // Writes a blue BMP of the given size into the program folder and returns its path.
        QString path = QDir(programDir.path()).filePath(QString::fromUtf8(name));
        QImage image(size, QImage::Format_RGB888);
        image.fill(Qt::blue);
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    };
    // A picture twice the screen's size is shrunk to fit inside the available area, keeping its
    // aspect ratio to within 0.01.
    ThePreviewWindow->showPicture(picture("large.bmp", screen * 2));
    EXPECT_LT(ThePreviewWindow->width(), screen.width());
    EXPECT_LT(ThePreviewWindow->height(), screen.height());
    EXPECT_NEAR(double(ThePreviewWindow->width()) / ThePreviewWindow->height(),
                double(screen.width()) / screen.height(), 0.01);

    // The open window takes the next picture at its own size.
    ThePreviewWindow->showPicture(picture("small.bmp", {100, 80}));
    EXPECT_TRUE(ThePreviewWindow->isVisible());
    EXPECT_EQ(ThePreviewWindow->size(), QSize(100, 80));

    // The extension names the decoder: BMP data under a JPEG name is refused.
    const QString misnamed = QDir(programDir.path()).filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(QFile::copy(picture("copied.bmp", {100, 80}), misnamed));
    EXPECT_THROW(ThePreviewWindow->showPicture(misnamed), std::runtime_error);
}

TEST_F(ImageSettingsWindowTest, PreviewWithoutAFrameSaysSoAndShowsNothing) {
    startProgram();
    openWindow();
    // No camera is open, so there is no frame: the error is shown and the preview window stays
    // hidden.
    TheImageSettingsWindow->previewButton->click();
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("The camera picture could not be saved")});
    EXPECT_FALSE(ThePreviewWindow->isVisible());
}

} // namespace
} // namespace skyloupe
