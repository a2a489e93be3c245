// The main window's own kinds of control: the conversation list, the composer, and a label
// that reports a click.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <filesystem>
#include <functional>

class Window1Core;

class ConversationList;

// Paints the list's cells: header rows pale green in the name column, other rows white there,
// the delete column in red, a dotted line under each row.
class ConversationListDelegate : public QStyledItemDelegate {
 public:
  explicit ConversationListDelegate(ConversationList* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  ConversationList* flist;
};

// listconversations: three columns (unread mark 22, name 210, delete mark the rest), rows of 30,
// one row selected at most.
class ConversationList : public QTableWidget {
 public:
  explicit ConversationList(QWidget* parent);
  // Appends a row of three empty cells.
  void addrow();
  // Tells the header rows (the core knows them); unset: none.
  std::function<bool(int row)> isheader;
};

// messagetosend: plain text; Return goes to the core first; only JPEG files are dropped on it.
class Composer : public QPlainTextEdit {
 public:
  Composer(Window1Core& core, QWidget* parent);

  // The local file a drag carries (the first one), or an empty path.
  static std::filesystem::path draggedfile(const QMimeData* data);

  // The drag handlers, open to a drag simulated in tests.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Window1Core& fcore;
};

class ClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onclick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};
