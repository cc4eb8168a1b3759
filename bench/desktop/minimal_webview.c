/* The baseline of the desktop benchmark: the least a GTK program needs to show a page in a
 * WebKitGTK web view, with one script message handler ("bench") that answers every message at
 * once with the message's own text.
 *
 *   minimal_webview URL
 */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer data) {
    (void)manager;
    (void)data;
    char *text = jsc_value_to_string(message);
    JSCValue *answer = jsc_value_new_string(jsc_value_get_context(message), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        g_printerr("usage: minimal_webview URL\n");
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_new();
    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);
    g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              manager, NULL));
    g_object_unref(manager);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal_webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
