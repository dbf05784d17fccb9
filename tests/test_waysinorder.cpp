// SPDX-License-Identifier: GPL-3.0-or-later
// Ways of watching for the hotkey tried in order: the first that binds holds
// the combination, presses count only from it, leftovers go from the
// others, and a call made while a way waits for its desktop wins over the
// one it interrupted. The ways here are small scripted ones of our own
// interface; the desktops' real ways are tested on their desktops.

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <functional>

#include "common/hotkeycode.h"
#include "platform/hotkey/waysinorder.h"

namespace {

struct Log {
    QStringList calls;
};

class ScriptedWay : public THotKeyWay {
public:
    ScriptedWay(QString name, bool binds, Log& log) : name_(std::move(name)), binds_(binds), log_(log) {}
    ~ScriptedWay() override { log_.calls << name_ + " gone"; }

    bool Bind(quint32) override
    {
        log_.calls << name_ + " bind";
        // What the desktop's event loop might run meanwhile, this way's end
        // included.
        const QPointer<ScriptedWay> self(this);
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return self && binds_;
    }
    void Unbind(quint32) override { log_.calls << name_ + " unbind"; }
    quint32 Bound() const override { return bound; }
    int Capacity() const override { return 1; }
    QString Way() const override { return name_; }
    void RemoveLeftovers() override { log_.calls << name_ + " leftovers"; }

    void Press() { emit Activated(hotkey::kDefault); }

    std::function<void()> whileAsked;
    // What the desktop says it bound instead.
    quint32 bound = 0;

private:
    QString name_;
    bool binds_;
    Log& log_;
};

struct Ways {
    Log log;
    ScriptedWay* first = nullptr;
    ScriptedWay* second = nullptr;
    ScriptedWay* third = nullptr;
    std::unique_ptr<TWaysInOrder> ways;

    explicit Ways(std::initializer_list<bool> binds)
    {
        std::vector<std::unique_ptr<THotKeyWay>> list;
        ScriptedWay** places[] = {&first, &second, &third};
        int i = 0;
        for (bool b : binds) {
            auto way = std::make_unique<ScriptedWay>(QStringLiteral("w%1").arg(i + 1), b, log);
            *places[i++] = way.get();
            list.push_back(std::move(way));
        }
        ways = std::make_unique<TWaysInOrder>(std::move(list));
    }
};

TEST(WaysInOrder, TheFirstThatBindsHoldsItAndOnlyItsPressesCount)
{
    Ways w({false, true, true});
    QSignalSpy activated(w.ways.get(), &THotKeyWay::Activated);
    EXPECT_EQ(w.ways->Way(), "w1");
    ASSERT_TRUE(w.ways->Bind(hotkey::kDefault));
    EXPECT_EQ(w.ways->Way(), "w2");
    // The third is never asked; the others give up what a killed copy left.
    EXPECT_EQ(w.log.calls, QStringList({"w1 bind", "w2 bind", "w1 leftovers", "w3 leftovers"}));

    w.first->Press();
    w.third->Press();
    EXPECT_EQ(activated.count(), 0);
    w.second->Press();
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.first().first().toUInt(), hotkey::kDefault);

    // A new combination starts from the first way again, after the holder
    // gave the old one back.
    w.log.calls.clear();
    ASSERT_TRUE(w.ways->Bind(hotkey::kCtrl | 'W'));
    EXPECT_EQ(w.log.calls, QStringList({"w2 unbind", "w1 bind", "w2 bind", "w1 leftovers", "w3 leftovers"}));
    w.log.calls.clear();
    w.ways->Unbind(hotkey::kCtrl | 'W');
    EXPECT_EQ(w.log.calls, QStringList({"w2 unbind"}));
    w.second->Press();
    EXPECT_EQ(activated.count(), 1);
}

TEST(WaysInOrder, WhatTheHolderBoundIsWhatIsBound)
{
    Ways w({false, true});
    w.first->bound = hotkey::kCtrl | 'A';
    w.second->bound = hotkey::kCtrl | 'W';
    EXPECT_EQ(w.ways->Bound(), 0u) << "nothing held yet";
    ASSERT_TRUE(w.ways->Bind(hotkey::kDefault));
    EXPECT_EQ(w.ways->Bound(), hotkey::kCtrl | 'W') << "the holder's, not the first way's";
    w.ways->Unbind(hotkey::kDefault);
    EXPECT_EQ(w.ways->Bound(), 0u);
}

TEST(WaysInOrder, NoWayBindsAndEveryLeftoverGoes)
{
    Ways w({false, false});
    EXPECT_FALSE(w.ways->Bind(hotkey::kDefault));
    EXPECT_EQ(w.log.calls, QStringList({"w1 bind", "w2 bind", "w1 leftovers", "w2 leftovers"}));
    EXPECT_EQ(w.ways->Way(), "w1");
}

TEST(WaysInOrder, ACallWhileAWayWaitsWins)
{
    {
        // Unbind while the first way waits for its desktop: that way is told
        // to stop, the interrupted Bind fails, and no further way is asked.
        Ways w({true, true});
        w.first->whileAsked = [&] { w.ways->Unbind(hotkey::kDefault); };
        EXPECT_FALSE(w.ways->Bind(hotkey::kDefault));
        EXPECT_EQ(w.log.calls, QStringList({"w1 bind", "w1 unbind"}));
    }
    {
        // A newer Bind meanwhile holds the combination.
        Ways w({true, true});
        std::optional<bool> inner;
        w.first->whileAsked = [&] { inner = w.ways->Bind(hotkey::kCtrl | 'W'); };
        EXPECT_FALSE(w.ways->Bind(hotkey::kDefault));
        ASSERT_TRUE(inner.has_value());
        EXPECT_TRUE(*inner);
        EXPECT_EQ(w.ways->Way(), "w1");
    }
    {
        // Deleted meanwhile: the ways go with it, and Bind returns without
        // touching it.
        Ways w({false, true});
        w.first->whileAsked = [&] { w.ways.reset(); };
        auto* ways = w.ways.get();
        EXPECT_FALSE(ways->Bind(hotkey::kDefault));
        EXPECT_EQ(w.log.calls, QStringList({"w1 bind", "w1 gone", "w2 gone"}));
    }
}

}  // namespace
