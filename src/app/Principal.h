// The main window: the two picture panes, the icon buttons, the three
// sliders with their labels, the banner, the open and save dialogs, help
// and quitting.
#pragma once

#include <QLabel>
#include <QMenu>
#include <cstdint>
#include <string>

#include "app/Compare.h"
#include "app/ResultSize.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "convert/Presets.h"
#include "toolkit/Additions.h"
#include "toolkit/AsUrlLabel.h"
#include "toolkit/Controls.h"
#include "toolkit/ExTrackBar.h"
#include "toolkit/Form.h"
#include "toolkit/HelpViewer.h"
#include "toolkit/MessageBox.h"
#include "toolkit/PictureDialogs.h"

namespace vx {

class TPrincipalForm : public ui::TForm {
    Q_OBJECT
public:
    explicit TPrincipalForm(QWidget* parent = nullptr);
    ~TPrincipalForm() override;

    // Panes.
    TImageColorizer* Image1;  // left: the picture as opened
    TImageAdapter* Image2;    // right: the converted JPEG
    // Sliders and their labels.
    ui::TPanel* Panel1;
    ui::TExTrackBar* TrackBarCOMPRESS;
    ui::TExTrackBar* TrackBarRESOLUTION;
    ui::TExTrackBar* TrackBarSCALE;
    QLabel* Label1;
    QLabel* LabelCOMPRESSION;
    QLabel* Label3;
    QLabel* LabelRESOLUTION;
    QLabel* LabelSCALE;
    QLabel* LabelREDUCTION;
    // Banner.
    QLabel* Label5;
    ui::TImage* Image3;
    ui::TImage* Image11;
    ui::TImage* Image12;
    ui::TImage* Image21;
    ui::TImage* Image19;
    ui::TImage* Image13;
    ui::TImage* Image15;
    ui::TImage* Image16;
    ui::TImage* Image27;
    ui::TImage* Image30;
    QLabel* Label38;
    ui::TAsUrlLabel* AsUrlLabel3;
    // Icon buttons: middle column.
    ui::TImage* Image8;   // Ouvrir
    ui::TImage* Image20;  // Convertir
    ui::TImage* Image23;  // Enregistrer
    ui::TImage* Image29;  // Informer
    ui::TImage* Image25;  // Multiplier
    ui::TImage* Image33;  // help
    ui::TImage* Image18;  // A propos
    ui::TImage* Image24;  // Quitter
    // Left column.
    ui::TImage* Image6;   // Effacer
    ui::TImage* Image31;  // Restaurer
    ui::TImage* Image4;   // Couper
    ui::TImage* Image32;  // Copier
    ui::TImage* Image5;   // Coller
    ui::TImage* Image14;  // Imprimer
    // Right column.
    ui::TImage* Image17;  // Effacer
    ui::TImage* Image26;  // Récupérer
    ui::TImage* Image7;   // Couper
    ui::TImage* Image9;   // Copier
    ui::TImage* Image10;  // Coller
    ui::TImage* Image22;  // Imprimer

    // Under the right pane while it shows a conversion: the size of the JPEG
    // Save would write with the sliders as they are (ResultSizeText).
    QLabel* LabelRESULT;
    TResultEstimate* ResultEstimate;
    // What the window offers beyond its buttons (the save under a maximum
    // size), in the menu of the "Plus" icon; its options are remembered in
    // the program's settings file.
    ui::TPlusButton* Plus;

    ui::TPictureDialog OpenDialog1;
    ui::TPictureDialog SaveDialog1;
    ui::THelpViewer* HHComp1;

    // Handlers.
    void FormCreate();
    void FormShow();
    void Image8Click();   // open
    void Image20Click();  // convert
    void Image23Click();  // save
    // Save under a maximum size: asks for the size in Ko (1000 bytes), then
    // saves as Save does with the highest quality, up to the slider's, whose
    // file fits. When even the lowest quality does not fit, the error box
    // says so and nothing is written.
    void SaveMaxSizeClick();
    // Save under a maximum perceived difference: asks for it in tenths (20
    // for 2,0), then saves with the lowest quality, up to the slider's,
    // whose file keeps within it; nothing is written when even the slider's
    // quality is too far.
    void SaveMaxDistanceClick();
    // The compare window (double-click on a pane, Ctrl+D, the Plus menu):
    // opened on the working picture with the sliders of now, and following
    // them while it is open.
    void CompareClick();
    TCompareForm* Compare = nullptr;
    void Image29Click();  // information window
    void Image25Click();  // batch window
    void Image33Click();  // help index
    void Image18Click();  // about window
    void PopupMenu1Popup();  // quit after confirmation
    void Image6Click();   // erase left
    void Image31Click();  // restore slider defaults
    void Image4Click();   // cut left
    void Image32Click();  // copy left
    void Image5Click();   // paste left
    void Image14Click();  // print left
    void Image17Click();  // erase right
    void Image26Click();  // recover
    void Image7Click();   // cut right
    void Image9Click();   // copy right
    void Image10Click();  // paste right
    void Image22Click();  // print right
    void TrackBarCOMPRESSChange();
    void TrackBarRESOLUTIONChange();
    void TrackBarSCALEChange();
    void TrackBarCOMPRESSEnter();
    void TrackBarRESOLUTIONEnter();
    void TrackBarSCALEEnter();
    // F1: the page of the active control's help context.
    void HelpKey();

    // Opens a file into the left pane as the open command does once its
    // dialog has answered: a file given on the command line or dropped on
    // the window. The name is made absolute first.
    void OpenFile(const std::string& fileName);
    // Whether Save and "Enregistrer sous une taille maximale" copy the
    // opened file's EXIF, IPTC and XMP: the Plus menu's "Conserver les
    // métadonnées" (off by default, remembered). Setting it checks the entry.
    void SetKeepMetadata(bool keep) { keepMetadataAction_->setChecked(keep); }
    bool KeepMetadata() const { return keepMetadata_; }

    // The pane the clipboard and print keys act on: the right one while it
    // has the keyboard focus, else the left one.
    bool RightPaneFocused() const;
    // Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+P: the command of that pane's column.
    void CopyFocusedPane();
    void CutFocusedPane();
    void PasteFocusedPane();
    void PrintFocusedPane();

    // The confirmation box, centred over this window; mrYes (6) for Yes.
    int ShowCenteredMessage(const std::string& text, ui::TMsgDlgType kind, int buttons);

    // True once the quit question was answered Yes.
    bool TerminateRequested() const { return terminateRequested_; }

    static const char* const QuitQuestion;
    static const char* const PrintQuestion;
    static const char* const ReplaceQuestion;
    // The name Save suggests when no file was opened (after a paste), in the
    // user's pictures folder.
    static const char* const PastedPictureName;
    // The menu entry of the save under a maximum size, and the box that asks
    // for the size.
    static const char* const SaveMaxSizeCommand;
    // The Plus menu's check entry that keeps the metadata, and its settings key.
    static const char* const KeepMetadataCommand;
    static const char* const KeepMetadataKey;
    static const char* const MaxSizeTitle;
    static const char* const MaxSizeLabel;
    static const char* const CompareCommand;
    static const char* const SaveMaxDistanceCommand;
    static const char* const MaxDistanceTitle;
    static const char* const MaxDistanceLabel;
    static const char* const ShowDistanceOption;
    static const char* const ShowDistanceKey;
    static const char* const MaxDistanceKey;

protected:
    // A picture file dragged from a file manager opens as Open does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A double-click on either pane opens the compare window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Open's steps after the dialog: load OpenDialog1.FileName into the left
    // pane, the labels, the right pane and the reduction slider.
    void LoadChosenFile();
    void PrintPane(const TPicture& shown, const TPicture& printed);
    // Save's file dialog with its suggested name, and the question before
    // the opened picture itself is replaced. True when a file was chosen.
    bool ChooseSaveFile();
    // The result's size for the conversion shown, with the sliders of now;
    // nothing when the right pane holds no conversion or the left pane no
    // picture.
    void RequestResultSize();
    // The right pane no longer shows a conversion: no result size.
    void ConversionGone();
    // The compare window, when open, follows the working picture and the sliders.
    void UpdateCompare();
    // LabelRESULT: the size, and the perceived difference when the Plus
    // menu's option asks for it.
    void ShowResult();
    std::string sizeText_, distanceText_;
    int maxDistanceTenths_ = 20;
    bool terminateRequested_ = false;
    // The right pane holds the JPEG of a Convert or Save.
    bool conversionShown_ = false;
    // The size of the file the left pane's picture was opened from; 0 for a
    // pasted picture.
    std::uint64_t sourceBytes_ = 0;
    // Save copies the opened file's EXIF, IPTC and XMP (off by default;
    // remembered in the settings file under KeepMetadataKey).
    bool keepMetadata_ = false;
    QAction* keepMetadataAction_ = nullptr;
    // The size the last maximum-size save asked for, in Ko (remembered in
    // the settings file under MaxSizeKey).
    int maxSizeKo_ = 200;
public:
    static const char* const MaxSizeKey;
    // The Plus menu's check entry for the smallest-file encoder, off by
    // default, remembered under SmallestKey: Save and the maximum-size save
    // then encode with TJpegEncoder::Smallest.
    static const char* const SmallestCommand;
    static const char* const SmallestKey;

    // The Plus menu's submenu of presets (convert/Presets.h: the command
    // line's --preset list), read again each time it opens, with "Aucun"
    // first. Choosing one sets the sliders it names and makes the next
    // Save encode with its options; "Aucun" gives Save back its own way.
    // The choice is not remembered: each start is without preset.
    static const char* const PresetsCommand;  // "Préréglages"
    static const char* const NoPresetCommand;  // "Aucun"
    // Chooses the preset of that name among those the files give now ("":
    // none). An unknown name or options the window cannot read raise the
    // error (and keep the choice of before).
    void ChoosePreset(const std::string& name);
    const std::string& PresetName() const { return presetName_; }
    QMenu* PresetsMenu() const { return presetsMenu_; }
    // Under the Plus icon while a preset is chosen: "Préréglage : web".
    QLabel* LabelPRESET = nullptr;

private:
    TJpegEncoder SaveEncoder() const;
    // Fills the presets submenu from the files as they are now.
    void FillPresetsMenu();
    // Save with the chosen preset: the pipeline with its options over the
    // sliders' values.
    void SaveWithPreset(const TBitmap& working);
    // Saves the working picture with these options through the pipeline:
    // the right pane, the file, the result line.
    void SaveThroughPipeline(const TBitmap& working, const TJpegOutputOptions& options);
    // The chosen preset's output options over the sliders and the menu's
    // options, for the working picture.
    TJpegOutputOptions PresetOutputOptions(const TBitmap& working) const;
    QMenu* presetsMenu_ = nullptr;
    std::string presetName_;
    TPresetSettings preset_;
};

// Shows the main window and, when a file is named, opens it as the open
// command does, once the window is on the screen.
void ShowMainWindow(TPrincipalForm& form, const std::string& fileName);

}  // namespace vx
