#include "rb_button_block_target.h"

namespace quorvane::ui {

RBButtonBlockTarget::RBButtonBlockTarget(Block block, QObject* parent)
    : QObject(parent), block_(std::move(block)) {}

void RBButtonBlockTarget::invoke(RBButton* sender) {
    if (!block_)
        return;
    // A copy, so that a block which replaces the action or deletes the button does not destroy
    // itself while it runs.
    const Block block = block_;
    block(sender);
}

}  // namespace quorvane::ui
