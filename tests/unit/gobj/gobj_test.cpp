// The ownership header: each wrapper drops exactly the reference it owns, floating references are
// taken over, and a main-thread reference is dropped on the thread that owns the main context.
#include <gtest/gtest.h>

#include <thread>

#include "gobj/gobj.hpp"

namespace {

using namespace quenmar;

// Whether the object is still alive, and on which thread it was finalized.
struct Watch {
    explicit Watch(gpointer object) { g_object_weak_ref(G_OBJECT(object), on_finalized, this); }
    static void on_finalized(gpointer data, GObject*) {
        auto* w = static_cast<Watch*>(data);
        w->alive = false;
        w->finalized_on = std::this_thread::get_id();
    }
    bool alive = true;
    std::thread::id finalized_on;
};

guint refs(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(Ref, AdoptRefCopyAndMoveEachDropOneReference) {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch watch(object);
    {
        auto owner = gobj::Ref<GObject>::adopt(object);
        auto borrowed = gobj::Ref<GObject>::ref(object);
        EXPECT_EQ(refs(object), 2u);
        auto copy = borrowed;
        auto moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(refs(object), 3u);
        borrowed = owner;  // drops its own, takes another
        EXPECT_EQ(refs(object), 3u);
    }
    EXPECT_FALSE(watch.alive);
}

TEST(Ref, SinkTakesTheFloatingReferenceOrAddsOne) {
    // A new widget-like object: its only reference is floating, and the wrapper becomes its owner.
    gpointer floating = g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr);
    ASSERT_TRUE(g_object_is_floating(floating));
    Watch floating_watch(floating);
    {
        auto owner = gobj::Ref<GInitiallyUnowned>::sink(G_INITIALLY_UNOWNED(floating));
        EXPECT_FALSE(g_object_is_floating(floating));
        EXPECT_EQ(refs(floating), 1u);
    }
    EXPECT_FALSE(floating_watch.alive);

    // An object somebody owns already keeps that owner's reference.
    GObject* owned = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch owned_watch(owned);
    { auto second = gobj::Ref<GObject>::sink(owned); EXPECT_EQ(refs(owned), 2u); }
    EXPECT_TRUE(owned_watch.alive);
    EXPECT_EQ(refs(owned), 1u);
    g_object_unref(owned);

    GVariant* variant = g_variant_new_uint32(7);
    ASSERT_TRUE(g_variant_is_floating(variant));
    auto held = gobj::Ref<GVariant>::sink(variant);
    EXPECT_FALSE(g_variant_is_floating(held.get()));
}

TEST(Keep, OwnerDropsTheReferenceWhenReplacedOrGone) {
    GObject* owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    GObject* first = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    GObject* second = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch first_watch(first), second_watch(second);
    gobj::keep(owner, "k", gobj::Ref<GObject>::adopt(first));
    gobj::keep(owner, "k", gobj::Ref<GObject>::adopt(second));
    EXPECT_FALSE(first_watch.alive);
    EXPECT_TRUE(second_watch.alive);
    g_object_unref(owner);
    EXPECT_FALSE(second_watch.alive);
}

TEST(MainThreadRef, DroppedOnTheMainContextsOwner) {
    GMainContext* main = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(main));  // this thread stands for the GTK main thread
    const auto main_thread = std::this_thread::get_id();

    // Let go of on the owner: at once.
    GObject* here = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch here_watch(here);
    { gobj::MainThreadRef<GObject> held(gobj::Ref<GObject>::adopt(here)); }
    EXPECT_FALSE(here_watch.alive);

    // Let go of on a worker: only when the main loop runs, and there.
    GObject* there = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch there_watch(there);
    auto* held = new gobj::MainThreadRef<GObject>(gobj::Ref<GObject>::adopt(there));
    std::thread([held] { delete held; }).join();
    EXPECT_TRUE(there_watch.alive);
    for (int i = 0; i < 100 && there_watch.alive; ++i) g_main_context_iteration(main, FALSE);
    EXPECT_FALSE(there_watch.alive);
    EXPECT_EQ(there_watch.finalized_on, main_thread);
    g_main_context_release(main);
}

TEST(ErrorSlot, TakesTheMessageAndStartsEmptyEachTime) {
    gobj::ErrorSlot error;
    EXPECT_EQ(error.take("yok").message, "yok");
    g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "ilk");
    EXPECT_TRUE(error);
    GError** again = error.out();  // a second call frees what the first left
    EXPECT_EQ(*again, nullptr);
    g_set_error_literal(again, G_FILE_ERROR, G_FILE_ERROR_FAILED, "ikinci");
    EXPECT_EQ(error.take().message, "ikinci");
    EXPECT_FALSE(error);
}

}  // namespace
