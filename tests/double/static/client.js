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

  const app = document.getElementById('app');
  const pane = document.createElement('div');
  pane.id = 'pane';
  // The pending marker's label is in the client's language; its icon is not.
  const PENDING_LABELS = {en: ' Pending ', hi: ' \u0932\u0902\u092c\u093f\u0924 '};
  let conversation = null;
  let attachSlot = null;
  let compose = null;
  let footerIcon = null;
  let menu = null;
  let preview = null;  // {node, body, ready, caption} while the attachment preview is open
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
  // ("never") or for a while ("late").
  function appear(name, show) {
    if (!never.has(name)) later(delayOf(name), show);
  }

  // The text a person sees in an editable box; the client trims what it sends.
  const textOf = (box) => box.innerText.replace(/\u00a0/g, ' ').replace(/\r\n?/g, '\n').trim();

  function post(body, path = '/__page/deliver') {
    return fetch(path, {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(stamped(body)), keepalive: true,
    });
  }

  // A sent item stays pending (its marker shown) for its time, then goes to
  // the journal. Leaving the page earlier cuts it: it is journalled as not
  // delivered.
  function track(body, ready, status, markerName, marker, seconds) {
    const item = {body: {...body, id: `${pageId}-${++sentCount}`}, done: false};
    outstanding.add(item);
    Promise.resolve(ready).then(() => post({id: item.body.id}, '/__page/sent'));
    appear(markerName, () => { if (!item.done) status.replaceChildren(marker()); });
    later(delayOf(markerName) + seconds, async () => {
      await ready;
      if (item.done) return;
      item.done = true;
      outstanding.delete(item);
      status.replaceChildren(icon('msg-check', {'aria-label': ' Sent '}));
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

  function sendText() {
    if (preview || !compose || config.ignores_send) return;
    const text = textOf(compose);
    if (!text) return;
    compose.replaceChildren();
    updateFooter();
    const status = el('span', {class: 'status'});
    conversation.append(el('div', {class: 'message out'}, el('div', {class: 'message-text'}, text), status));
    track({phone, kind: 'text', text}, null, status, 'pending_marker',
      () => icon('msg-time', {'aria-label': PENDING_LABELS[config.language]}), config.pending_seconds);
  }

  function editable(attrs, onEnter, onInput) {
    const box = el('div', {contenteditable: 'true', role: 'textbox', spellcheck: 'false', ...attrs});
    // Enter sends, Shift+Enter breaks the line, as in the real client.
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        onEnter();
      }
    });
    box.addEventListener('input', onInput);
    return box;
  }

  function makeCompose() {
    const attrs = build === 1
      ? {title: 'Type a message', 'data-tab': '10', class: 'copyable-text selectable-text'}
      : {'data-tab': '9', class: 'copyable-text selectable-text'};
    return editable(attrs, sendText, updateFooter);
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

    appear('attach_clip', () => {
      const clip = el('div', {role: 'button', title: 'Attach', class: 'clip-button'}, icon('clip'));
      clip.addEventListener('click', toggleMenu);
      attachSlot.append(clip);
    });
    if (build === 2) composeSlot.append(el('div', {class: 'placeholder'}, 'Type a message'));
    appear('message_box', () => {
      compose = makeCompose();
      composeSlot.append(compose);
      compose.innerText = (params.get('text') || '').replace(/\r\n?/g, '\n');
      updateFooter();
    });
    appear('footer_send_button', () => {
      footerIcon = icon('ptt');
      const button = el('button', {class: 'send-button', 'aria-label': 'Send'}, footerIcon);
      button.addEventListener('click', sendText);
      sendSlot.append(button);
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
    if (!never.has('file_input') && !never.has('image_file_input')) {
      later(Math.max(delayOf('file_input'), delayOf('image_file_input')), () => {
        if (menu === opened) mediaItem.append(fileInput(MEDIA_TYPES));
      });
    }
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
    const opened = preview = {node, body, ready, caption: null};
    pane.append(node);
    updateFooter();

    appear('caption_box', () => {
      if (preview !== opened) return;
      const caption = editable({class: 'copyable-text selectable-text', 'data-tab': '10'},
        () => sendPreview(opened),
        () => captionRow.classList.toggle('has-text', textOf(caption) !== ''));
      opened.caption = caption;
      captionRow.append(caption);
    });
    appear('preview_send_icon', () => {
      if (preview !== opened) return;
      const button = el('div', {role: 'button', 'aria-label': 'Send', class: 'preview-send-button'}, icon('send'));
      button.addEventListener('click', () => sendPreview(opened));
      sendSlot.append(button);
    });
  }

  function sendPreview(opened) {
    if (preview !== opened || config.ignores_send) return;
    const {node, body, ready, caption} = opened;
    body.caption = caption ? textOf(caption) : '';
    node.remove();
    preview = null;
    updateFooter();
    const status = el('span', {class: 'status'});
    const parts = [el('div', {class: 'message-files'}, body.files.map((f) => f.name).join(', '))];
    if (body.caption) parts.push(el('div', {class: 'message-text'}, body.caption));
    conversation.append(el('div', {class: 'message out'}, ...parts, status));
    track(body, ready, status, 'upload_cancel_icon', () => icon('audio-cancel-noborder'), config.upload_seconds);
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
