/*
 * Draws the conversation list and passes the composer's keys and drops to Window1Core. The
 * delegate paints cell by cell and asks the list's isheader callback which rows are headers. A
 * typed character goes to the core first and reaches the text edit's own handling only when the
 * core returns false. A dragged file is tested as a JPEG on entry, on moves and again at the drop,
 * and the field's colour follows the drag in between.
 */
#include "VeskControls.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "Window1Core.h"

// ---- conversation list ----------------------------------------------------------------------

ConversationListDelegate::ConversationListDelegate(ConversationList* list)
    : QStyledItemDelegate(list), flist(list) {}

void ConversationListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  // Works on a copy because the option is const; initStyleOption then adds the cell's own text,
  // font and colours.
  QStyleOptionViewItem o(option);
  initStyleOption(&o, index);
  const bool selected = o.state & QStyle::State_Selected;
  // Filled before the style draws the text over it. A selected row is left out so that its
  // highlight shows. With isheader unset, the name cells are white.
  if (!selected && index.column() == 1) {
    const bool header = flist->isheader && flist->isheader(index.row());
    painter->fillRect(o.rect, header ? QColor(0xF0, 0xFF, 0xF0) : QColor(0xFF, 0xFF, 0xFF));
  }
  // Both palette roles are set, so the mark stays red when its row is selected.
  if (index.column() == 2) {
    o.palette.setColor(QPalette::Text, QColor(0xFF, 0x00, 0x00));
    o.palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0x00, 0x00));
  }
  if (index.column() != 1) o.displayAlignment = Qt::AlignCenter;
  // Without the focus state, the style draws no focus frame around the current cell.
  o.state &= ~QStyle::State_HasFocus;
  const QWidget* widget = o.widget;
  QStyle* style = widget ? widget->style() : nullptr;
  if (style) style->drawControl(QStyle::CE_ItemViewItem, &o, painter, widget);

  // The view uses one painter for its cells, so the dotted pen must not leak into the next one.
  painter->save();
  QPen pen(QColor(0xB0, 0xB0, 0xB0));
  pen.setStyle(Qt::DotLine);
  painter->setPen(pen);
  painter->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
  painter->restore();
}

ConversationList::ConversationList(QWidget* parent) : QTableWidget(0, 3, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(30);
  // Lowered before the widths are set: a style's larger minimum could otherwise widen the 22-pixel
  // column.
  horizontalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  setColumnWidth(0, 22);
  setColumnWidth(1, 210);
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setItemDelegate(new ConversationListDelegate(this));
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  setPalette(p);
}

void ConversationList::addrow() {
  const int row = rowCount();
  insertRow(row);
  for (int column = 0; column < 3; ++column) {
    // The table takes ownership of the item. Without one, item() would return null for the new
    // cell. The flags leave out editing and dragging.
    auto* item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row, column, item);
  }
}

// ---- composer ---------------------------------------------------------------------------------

Composer::Composer(Window1Core& core, QWidget* parent) : QPlainTextEdit(parent), fcore(core) {
  setTabChangesFocus(true);
  setAcceptDrops(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Null data, no address or a first address that isn't local gives an empty path; later files in
// the drag are ignored.
std::filesystem::path Composer::draggedfile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().isEmpty()) return {};
  const QUrl url = data->urls().first();
  if (!url.isLocalFile()) return {};
  return std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString());
}

void Composer::keyPressEvent(QKeyEvent* event) {
  char32_t key = 0;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    key = U'\r';
  } else if (!event->text().isEmpty()) {
    // Taken as UCS-4, so a character outside the basic plane counts as one key. Keys without text,
    // such as the arrows, leave 0 and skip the core.
    key = event->text().toUcs4().value(0);
  }
  const bool alt = event->modifiers() & Qt::AltModifier;
  if (key != 0 && fcore.messagetosend_KeyDown(key, alt)) {
    event->accept();
    return;
  }
  if (key == U'\r' || key == U'\n') {
    // Not sent: a line break, Alt+Return included.
    textCursor().insertText("\n");
    ensureCursorVisible();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void Composer::dragEnterEvent(QDragEnterEvent* event) {
  if (Window1Core::isjpegfile(draggedfile(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// Pale green marks the field as a valid target; dragLeaveEvent turns it white again.
void Composer::dragMoveEvent(QDragMoveEvent* event) {
  if (Window1Core::isjpegfile(draggedfile(event->mimeData()))) {
    fcore.setcontrolcolour(VeskControl::messagetosend, 0xCCFFCC);
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void Composer::dragLeaveEvent(QDragLeaveEvent* event) {
  fcore.setcontrolcolour(VeskControl::messagetosend, 0xFFFFFF);
  event->accept();
}

void Composer::dropEvent(QDropEvent* event) {
  const std::filesystem::path file = draggedfile(event->mimeData());
  if (!Window1Core::isjpegfile(file)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  fcore.messagetosend_DropObject(file);
}

// ---- label ------------------------------------------------------------------------------------

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  // The callback runs last, after QLabel's own handling, and for any mouse button.
  QLabel::mousePressEvent(event);
  if (onclick) onclick();
}
