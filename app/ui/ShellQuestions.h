#pragma once

// The main window's message boxes about starting and ending the program.

class QMessageBox;
class QWidget;
class TDownloadTab;

// The first-run question (FirstRunBox), window-modal, freed when closed; Yes opens the tutorial.
QMessageBox* MakeFirstRunBox(QWidget* parent);
// The question before ending downloads (TaskRunningBox) with count in its text, window-modal, freed
// when closed.
QMessageBox* MakeRunningBox(QWidget* parent, int count);
// The downloads an exit would cut short: tasks probing, running or waiting for a slot.
int ActiveDownloadCount(const TDownloadTab& tab);
