'use strict';
// The page of the web-client double: it lays the chat out the way the real
// client's build 1 or build 2 does, so that the program's locators find the
// same elements at the same moments, and posts what gets sent to the journal.
(() => {
  const config = JSON.parse(document.querySelector('meta[name="double-config"]').content);
  const params = new URLSearchParams(location.search);
  const phone = params.get('phone') || '';
  const build = config.build;
  const never = new Set(config.never);
  const MEDIA_TYPES = 'image/*,video/mp4,video/3gpp,video/quicktime';
  // Files the client shows as a picture, with no name.
  const isMedia = (file) => /^(image|video)\//.test(file.type) || /\.(png|jpe?g|gif|webp|mp4)$/i.test(file.name);
  // The compose and caption boxes re-render this long after typing stops.
  const RETYPE_RENDER_MS = 200;

  const app = document.getElementById('app');
  const pane = document.createElement('div');
  pane.id = 'pane';
  // The status icons' labels are in the client's language; the icons are not.
  const PENDING_LABELS = {en: ' Pending ', hi: ' \u0932\u0902\u092c\u093f\u0924 '};
  const SENT_LABELS = {en: ' Sent ', hi: ' \u092d\u0947\u091c\u093e \u0917\u092f\u093e '};
  let conversation = null;
  let attachSlot = null;
  let compose = null;
  let sendButton = null;
  let footerIcon = null;
  let menu = null;
  // While the attachment preview is open: {node, files, body, ready,
  // captionRow, caption, send}.
  let preview = null;
  const outstanding = new Set();  // sent items whose pending or upload time has not run out
  // Each sent item is announced, once its files are digested, with an id its
  // delivery carries, so that the double knows when nothing is left to arrive.
  const pageId = Math.random().toString(36).slice(2);
  let sentCount = 0;
  // Posts can overtake each other on the way; each carries when the page made
  // it, so that the double journals deliveries in the page's order.
  let postCount = 0;
  const stamped = (body) => ({...body, generation: config.generation,
    at: performance.timeOrigin + performance.now(), seq: ++postCount});

  function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  }
  const div = (...children) => el('div', {}, ...children);
  const icon = (name, attrs = {}) => el('span', {class: 'icon', 'data-icon': name, ...attrs});
  const later = (seconds, fn) => (seconds > 0 ? setTimeout(fn, seconds * 1000) : fn());
  const delayOf = (name) => (never.has(name) ? 0 : config.late[name] || 0);

  // Shows an element when it is due, unless the test holds it back for good
  // ("never") or for a while ("late") by any of the names it goes by.
  function appear(names, show) {
    const all = [].concat(names);
    if (!all.some((name) => never.has(name))) later(Math.max(...all.map(delayOf)), show);
  }

  // The text a person sees in an editable box; the client trims what it sends.
  const textOf = (box) => box.innerText.replace(/\u00a0/g, ' ').replace(/\r\n?/g, '\n').trim();

  function post(body, path = '/__page/deliver') {
    return fetch(path, {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(stamped(body)), keepalive: true,
    });
  }

  const newId = () => '3EB0' + hex(crypto.getRandomValues(new Uint8Array(8))).toUpperCase();
  const clock = () => icon('msg-time', {'aria-label': PENDING_LABELS[config.language]});
  const check = () => icon('msg-check', {'aria-label': SENT_LABELS[config.language]});
  const timeOfDay = (at) => {
    const date = new Date(at);
    return [date.getHours(), date.getMinutes()].map((n) => String(n).padStart(2, '0')).join(':');
  };

  // A message row as the client lays it out: its identity in data-id, the
  // file (one per message) or text, and an outgoing one's own status, for the
  // caller to fill. `record` is what later loads show again, under the same id.
  function addMessage({id = newId(), out = true, at = Date.now(), text = '', file = null}) {
    const record = {id, at, text, file};
    const parts = [];
    let filePart = null;
    if (file) {
      filePart = file.media
        ? el('div', {class: 'message-image'}, el('img', {alt: ''}))
        : el('div', {class: 'message-file'}, icon('document'), el('span', {class: 'file-name', title: file.name}, file.name));
      parts.push(filePart);
    }
    if (text) {
      const lines = text.split('\n').flatMap((line, i) => (i ? [el('br'), line] : [line]));
      parts.push(el('div', {class: 'copyable-text'},
        el('span', {class: 'selectable-text copyable-text'}, el('span', {}, ...lines))));
    }
    const status = el('span', {class: 'status'});
    const meta = el('div', {class: 'meta'}, el('span', {class: 'time'}, timeOfDay(at)), ...(out ? [status] : []));
    conversation.append(el('div', {role: 'row', 'data-id': `${out}_${phone}@c.us_${id}`},
      el('div', {class: out ? 'message-out' : 'message-in'}, ...parts, meta)));
    return {record, status, filePart};
  }

  // A sent item's messages stay pending (the clock shown, and the upload
  // icon on a file) for its time, then turn to the check and go to the
  // journal. Leaving the page earlier cuts it: it is journalled as not
  // delivered.
  function track(body, ready, messages, heldBy, seconds) {
    const item = {body: {...body, id: `${pageId}-${++sentCount}`, messages: messages.map((m) => m.record)}, done: false};
    outstanding.add(item);
    Promise.resolve(ready).then(() => post({id: item.body.id}, '/__page/sent'));
    const cancels = [];
    for (const {status, filePart} of messages) {
      appear('pending_marker', () => { if (!item.done) status.replaceChildren(clock()); });
      if (filePart) {
        const cancel = icon('audio-cancel-noborder');
        cancels.push(cancel);
        appear('upload_cancel_icon', () => { if (!item.done) filePart.append(cancel); });
      }
    }
    later(delayOf(heldBy) + seconds, async () => {
      await ready;
      if (item.done) return;
      item.done = true;
      outstanding.delete(item);
      for (const {status} of messages) status.replaceChildren(check());
      for (const cancel of cancels) cancel.remove();
      post(item.body);
    });
  }

  window.addEventListener('pagehide', () => {
    for (const item of outstanding) {
      item.done = true;
      navigator.sendBeacon('/__page/deliver', JSON.stringify(stamped({...item.body, cut: true})));
    }
    outstanding.clear();
  });

  function updateFooter() {
    const hasText = compose !== null && textOf(compose) !== '';
    if (compose) compose.parentNode.classList.toggle('has-text', hasText);
    // While the preview is open its send icon must be the only "send" one.
    if (footerIcon) footerIcon.setAttribute('data-icon', hasText && !preview ? 'send' : 'ptt');
  }

  // The page acts on a send act_seconds after it is asked (a loaded PC),
  // with what the box holds then, and empties the box clear_seconds later.
  function sendText() {
    if (config.ignores_send) return;
    later(config.act_seconds, () => {
      if (preview || !compose) return;
      const text = textOf(compose);
      if (!text) return;
      later(config.clear_seconds, () => {
        compose.replaceChildren();
        updateFooter();
      });
      track({phone, kind: 'text', text}, Promise.resolve(), [addMessage({text})], 'pending_marker',
        config.pending_seconds);
    });
  }

  // The element drawn anew, with the focus if the old one had it, as a
  // framework's re-render leaves it: a reference to the old one goes stale.
  function renew(old, make) {
    if (!old.isConnected) return old;
    const fresh = make();
    const focused = document.activeElement === old;
    old.replaceWith(fresh);
    if (focused) fresh.focus();
    return fresh;
  }

  // A box drawn anew holds what the old one held, the caret at its end.
  function renewBox(box, make) {
    const fresh = renew(box, () => {
      const drawn = make();
      drawn.append(...[...box.childNodes].map((node) => node.cloneNode(true)));
      return drawn;
    });
    if (fresh !== box && document.activeElement === fresh) getSelection().collapse(fresh, fresh.childNodes.length);
    return fresh;
  }

  function editable(attrs, onEnter, onInput, renewSelf) {
    const box = el('div', {contenteditable: 'true', role: 'textbox', spellcheck: 'false', ...attrs});
    // Enter sends, Shift+Enter breaks the line, as in the real client.
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        onEnter();
      }
    });
    let typing = null;
    box.addEventListener('input', () => {
      onInput();
      if (!config.replaces_box) return;
      clearTimeout(typing);
      typing = setTimeout(renewSelf, RETYPE_RENDER_MS);
    });
    return box;
  }

  function makeCompose() {
    const attrs = build === 1
      ? {title: 'Type a message', 'data-tab': '10', class: 'copyable-text selectable-text'}
      : {'data-tab': '9', class: 'copyable-text selectable-text'};
    return editable(attrs, sendText, updateFooter, () => { compose = renewBox(compose, makeCompose); });
  }

  function makeSendButton() {
    footerIcon = icon('ptt');
    const button = el('button', {class: 'send-button', 'aria-label': 'Send'}, footerIcon);
    button.addEventListener('click', () => {
      rerenderLater();
      sendText();
    });
    return button;
  }

  // rerenders: that long after a send click, acted on or not, the page
  // draws the box, the send button and the preview's caption and send icon
  // anew.
  function rerenderLater() {
    if (config.rerenders === null) return;
    later(config.rerenders, () => {
      if (compose) compose = renewBox(compose, makeCompose);
      if (sendButton) sendButton = renew(sendButton, makeSendButton);
      if (preview) {
        const opened = preview;
        if (opened.caption) opened.caption = renewBox(opened.caption, () => makeCaption(opened));
        if (opened.send) opened.send = renew(opened.send, () => makePreviewSend(opened));
      }
      updateFooter();
    });
  }

  function openChat() {
    conversation = el('div', {id: 'conversation'});
    attachSlot = el('div', {class: 'attach-slot'});
    const composeSlot = el('div', {class: 'compose-slot'});
    const sendSlot = el('div', {class: 'send-slot'});
    // The send button sits at footer/div[1]/div/span/div/div[2]/div[2]/button.
    const footer = el('footer', {},
      el('div', {class: 'footer-bar'},
        div(
          el('span', {},
            el('div', {class: 'footer-row'},
              attachSlot,
              el('div', {class: 'input-row'}, composeSlot, sendSlot))))));
    pane.append(el('div', {id: 'main'},
      el('header', {}, el('span', {class: 'chat-title'}, '+' + phone)), conversation, footer));
    for (const message of config.history) {
      const {status} = addMessage(message);
      if (message.out) status.append(message.pending ? clock() : check());
    }

    appear('attach_clip', () => {
      const clip = el('div', {role: 'button', title: 'Attach', class: 'clip-button'}, icon('clip'));
      clip.addEventListener('click', toggleMenu);
      attachSlot.append(clip);
    });
    if (build === 2) composeSlot.append(el('div', {class: 'placeholder'}, 'Type a message'));
    appear(['message_box', 'compose_box'], () => {
      compose = makeCompose();
      composeSlot.append(compose);
      compose.innerText = (params.get('text') || '').replace(/\r\n?/g, '\n');
      updateFooter();
    });
    appear('footer_send_button', () => {
      sendButton = makeSendButton();
      sendSlot.append(sendButton);
      updateFooter();
    });
  }

  function fileInput(accept) {
    const input = el('input', {type: 'file', multiple: '', accept});
    input.addEventListener('change', () => {
      if (input.files.length === 0) return;
      closeMenu();
      openPreview([...input.files]);
    });
    return input;
  }

  function closeMenu() {
    if (menu) menu.remove();
    menu = null;
  }

  function toggleMenu() {
    if (menu) return closeMenu();
    if (preview) return;
    const documentItem = el('li', {}, icon('document'), el('span', {}, 'Document'));
    const mediaItem = el('li', {}, icon('gallery'), el('span', {}, 'Photos & videos'));
    const opened = menu = el('div', {class: 'attach-menu'}, el('ul', {}, documentItem, mediaItem));
    attachSlot.append(menu);
    // The document input comes first: input[type="file"] must find it. That
    // selector matches the media input too, so holding file_input back holds
    // back both.
    appear('file_input', () => { if (menu === opened) documentItem.append(fileInput('*')); });
    appear(['file_input', 'image_file_input'], () => { if (menu === opened) mediaItem.append(fileInput(MEDIA_TYPES)); });
  }

  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');

  function previewBuild1(thumbs, captionRow, sendSlot) {
    // The caption is at drawer-middle/span/div[1]/span/div[1]/div/div[2]/div/
    // div[1]/div[3]/div/div/div[2]/div[1]/div[2]: captionRow is that div[1].
    return el('div', {class: 'preview'},
      el('div', {'data-testid': 'drawer-middle'},
        el('span', {},
          div(
            el('span', {},
              div(
                div(
                  el('div', {class: 'thumbs'}, ...thumbs),
                  div(
                    div(
                      div(
                        div(), div(),
                        div(
                          div(
                            div(
                              div(),
                              div(captionRow)))))))))))),
        sendSlot));
  }

  function previewBuild2(thumbs, captionRow, sendSlot) {
    // Four levels up from the presentation div is the preview itself, whose
    // "Type a message" placeholder sits beside the caption.
    return el('div', {class: 'preview'},
      el('div', {class: 'media'}, div(div(el('div', {role: 'presentation', class: 'thumbs'}, ...thumbs)))),
      el('div', {class: 'caption-area'}, captionRow),
      sendSlot);
  }

  function makeCaption(opened) {
    return editable({class: 'copyable-text selectable-text', 'data-tab': '10'},
      () => sendPreview(opened),
      () => opened.captionRow.classList.toggle('has-text', textOf(opened.caption) !== ''),
      () => { opened.caption = renewBox(opened.caption, () => makeCaption(opened)); });
  }

  function makePreviewSend(opened) {
    const button = el('div', {role: 'button', 'aria-label': 'Send', class: 'preview-send-button'}, icon('send'));
    button.addEventListener('click', () => {
      rerenderLater();
      sendPreview(opened);
    });
    return button;
  }

  function openPreview(files) {
    const body = {phone, kind: 'files', files: files.map((f) => ({name: f.name, size: f.size})), caption: ''};
    const ready = Promise.all(files.map(async (f, i) => {
      body.files[i].sha256 = hex(await crypto.subtle.digest('SHA-256', await f.arrayBuffer()));
    })).catch(() => {});
    const thumbs = files.map((f) => el('div', {class: 'thumb'}, f.name));
    const captionRow = el('div', {class: 'caption-row'},
      el('div', {class: 'placeholder'}, build === 1 ? 'Add a caption' : 'Type a message'));
    const sendSlot = el('div', {class: 'preview-send'});
    const node = (build === 1 ? previewBuild1 : previewBuild2)(thumbs, captionRow, sendSlot);
    const opened = preview = {node, files, body, ready, captionRow, caption: null, send: null};
    pane.append(node);
    updateFooter();

    appear('caption_box', () => {
      if (preview !== opened) return;
      opened.caption = makeCaption(opened);
      captionRow.append(opened.caption);
    });
    appear('preview_send_icon', () => {
      if (preview !== opened) return;
      opened.send = makePreviewSend(opened);
      sendSlot.append(opened.send);
    });
  }

  // As sendText: acted on act_seconds after it is asked, the preview closed
  // clear_seconds after that. Each file goes as a message of its own, the
  // caption on the first.
  function sendPreview(opened) {
    if (config.ignores_send) return;
    later(config.act_seconds, () => {
      if (preview !== opened) return;
      const caption = opened.caption ? textOf(opened.caption) : '';
      later(config.clear_seconds, () => {
        if (preview !== opened) return;
        opened.node.remove();
        preview = null;
        updateFooter();
      });
      const messages = opened.files.map((f, i) =>
        addMessage({file: {name: f.name, media: isMedia(f)}, text: i === 0 ? caption : ''}));
      track({...opened.body, caption}, opened.ready, messages, 'upload_cancel_icon', config.upload_seconds);
    });
  }

  function showNotice() {
    const ok = el('button', {}, 'OK');
    const popup = el('div', {class: 'popup', 'data-animate-modal-popup': 'true'},
      el('div', {class: 'popup-body'}, 'Phone number shared via url is invalid.'), el('div', {}, ok));
    ok.addEventListener('click', () => popup.remove());
    pane.append(popup);
  }

  if (config.logged_out) {
    // The login page: a QR code to scan with the phone, and no chat list.
    const code = el('canvas', {width: '264', height: '264', 'aria-label': 'Scan this QR code to link a device!'});
    app.append(el('div', {class: 'landing'}, el('div', {'data-ref': `2@${pageId}`}, code)));
    return;
  }
  app.append(el('div', {id: 'side'}, el('header', {}, 'Chats')), pane);
  if (location.pathname !== '/send') {
    pane.append(el('div', {class: 'intro'}, 'WhatsApp Web'));
    return;
  }
  const startup = el('div', {class: 'intro'}, 'Starting chat');
  pane.append(startup);
  if (config.invalid || !phone) {
    later(config.notice_seconds, () => { startup.remove(); showNotice(); });
  } else {
    later(config.open_seconds, () => { startup.remove(); openChat(); });
  }
})();
