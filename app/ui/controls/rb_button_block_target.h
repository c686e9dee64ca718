// Holds the block that a button runs as its click action.
#pragma once

#include <QObject>

#include <functional>

namespace quorvane::ui {

class RBButton;

class RBButtonBlockTarget : public QObject {
    Q_OBJECT
 public:
    using Block = std::function<void(RBButton* sender)>;

    explicit RBButtonBlockTarget(Block block, QObject* parent = nullptr);

    const Block& block() const { return block_; }
    void setBlock(Block block) { block_ = std::move(block); }

 public slots:
    // Calls the block with the sender, when there is a block.
    void invoke(quorvane::ui::RBButton* sender);

 private:
    Block block_;
};

}  // namespace quorvane::ui
