// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screen grab of a wlroots compositor (sway and its kin): the output Qt
// names as the primary screen, through wlr-screencopy, exact to the pixel
// and with no dialog.

#include <memory>

#include "platform/grab/displaygrabber.h"
#include "platform/grab/wlscreencopy.h"

class TScreencopyGrabber : public TDisplayGrabber {
    Q_OBJECT
public:
    // connection: one already made (by the chooser, which had to ask the
    // compositor anyway), kept for the grabs; nothing to connect later.
    explicit TScreencopyGrabber(std::unique_ptr<TWlScreencopy> connection = nullptr, QObject* parent = nullptr);
    ~TScreencopyGrabber() override;

    Way GetWay() const override { return Way::Screencopy; }
    void Prepare() override;
    void Start() override;

private:
    std::unique_ptr<TWlScreencopy> screencopy_;
};
