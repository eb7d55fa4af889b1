// Shared by every page of the mail server's administration: the session,
// the text table of the chosen language, requests to postvane and the
// small DOM helpers. Text that came from the server is only ever put into
// the page as text (textContent, attribute values), never as markup.
'use strict';

const PV = (() => {
    const CGI = 'cgi-bin/postvane.cgi';
    const LOGIN = 'cgi-bin/login.cgi';
    const TOKEN_KEY = 'postvane.token';
    const PAGES = ['overview', 'domains', 'smtp', 'protocols', 'aliases', 'maillog', 'spam', 'personal'];

    let texts = {};
    let session = null;

    // A failed request: the words to show and whether the session is gone.
    class RequestError extends Error {
        constructor(message, loggedOut) {
            super(message);
            this.loggedOut = !!loggedOut;
        }
    }

    // The text table format: "[section]" lines and "key = value" lines,
    // the value in optional double quotes; "#" and ";" start comments.
    function parseTexts(text) {
        const table = {};
        let section = null;
        for (const raw of text.split('\n')) {
            const line = raw.trim();
            if (!line || line[0] === '#' || line[0] === ';')
                continue;
            if (line[0] === '[' && line[line.length - 1] === ']') {
                const name = line.slice(1, -1).trim();
                section = table[name] = table[name] || {};
                continue;
            }
            const eq = line.indexOf('=');
            if (!section || eq < 0)
                continue;
            const key = line.slice(0, eq).trim();
            let value = line.slice(eq + 1).trim();
            if (value.length >= 2 && value[0] === '"' && value[value.length - 1] === '"')
                value = value.slice(1, -1);
            if (key)
                section[key] = value;
        }
        return table;
    }

    async function loadTexts(lang) {
        for (const code of [lang, 'en']) {
            try {
                const r = await fetch('texts/' + encodeURIComponent(code) + '/strings', {cache: 'no-cache'});
                if (r.ok) {
                    texts = parseTexts(await r.text());
                    document.documentElement.lang = code;
                    return;
                }
            } catch (e) {
                // the next language
            }
        }
        texts = {};
    }

    function t(sec, key) {
        const s = texts[sec];
        return s && typeof s[key] === 'string' ? s[key] : '';
    }

    // Every element with data-text="section.key" gets that text; with
    // data-text-attr the text goes into that attribute instead.
    function applyTexts(root) {
        for (const el of (root || document).querySelectorAll('[data-text]')) {
            const [sec, key] = el.dataset.text.split('.');
            const word = t(sec, key) || key;
            if (el.dataset.textAttr)
                el.setAttribute(el.dataset.textAttr, word);
            else
                el.textContent = word;
        }
    }

    // The words of a failed answer: postvane's errinfo names a text; the
    // framework's refusals name a reason.
    function errorText(answer) {
        if (answer && answer.errinfo && typeof answer.errinfo === 'object') {
            const word = t(String(answer.errinfo.sec), String(answer.errinfo.key));
            if (word)
                return word;
        }
        if (answer && typeof answer.reason === 'string') {
            const word = t('reason', answer.reason);
            if (word)
                return word;
        }
        return t('common', 'error_system') || 'Error';
    }

    async function parseAnswer(response) {
        let answer = null;
        try {
            answer = await response.json();
        } catch (e) {
            answer = null;
        }
        if (response.status === 401 || (answer && (answer.reason === 'not_logged_in' || answer.reason === 'bad_token')))
            throw new RequestError(errorText(answer || {reason: 'not_logged_in'}), true);
        if (!response.ok || !answer || typeof answer !== 'object' || answer.success !== true)
            throw new RequestError(errorText(answer));
        return answer;
    }

    async function send(url, options) {
        let response;
        try {
            response = await fetch(url, Object.assign({credentials: 'same-origin', cache: 'no-store'}, options));
        } catch (e) {
            throw new RequestError(t('reason', 'network') || 'Network error');
        }
        return parseAnswer(response);
    }

    // A form action of postvane (reads).
    function load(action, params) {
        const q = new URLSearchParams(Object.assign({action: action}, params || {}));
        return send(CGI + '?' + q.toString(), {method: 'GET'});
    }

    // A JSON action of postvane (changes), with the session's token.
    function apply(request) {
        return send(CGI, {
            method: 'POST',
            headers: {'Content-Type': 'application/json', 'X-Tavo-Token': sessionStorage.getItem(TOKEN_KEY) || ''},
            body: JSON.stringify(request),
        });
    }

    function exportUrl(action, params) {
        return CGI + '?' + new URLSearchParams(Object.assign({action: action}, params || {})).toString();
    }

    // Lists answer a single empty placeholder object instead of an array
    // when they have no entry: both become an array of real entries.
    function items(answer, keyField) {
        const list = Array.isArray(answer.items) ? answer.items : (answer.items ? [answer.items] : []);
        return list.filter(item => item && typeof item === 'object' && String(item[keyField] || '') !== '');
    }

    // el('td', {className: 'x'}, 'text', child ...): strings become text nodes.
    function el(tag, props, ...children) {
        const node = document.createElement(tag);
        for (const [k, v] of Object.entries(props || {})) {
            if (k === 'dataset')
                Object.assign(node.dataset, v);
            else if (k.startsWith('on'))
                node.addEventListener(k.slice(2), v);
            else if (k in node)
                node[k] = v;
            else
                node.setAttribute(k, v);
        }
        for (const c of children) {
            if (c === null || c === undefined || c === false)
                continue;
            node.append(c instanceof Node ? c : document.createTextNode(String(c)));
        }
        return node;
    }

    function clear(node) {
        while (node.firstChild)
            node.removeChild(node.firstChild);
        return node;
    }

    // Fills a list table: one row per entry with a check box and the
    // entry's cells (texts or nodes). Returns the entries checked, asked
    // when needed.
    function checkRows(tbody, entries, cells) {
        clear(tbody);
        const boxes = [];
        if (entries.length === 0) {
            const cols = tbody.closest('table').querySelectorAll('thead th').length || 1;
            tbody.append(el('tr', {className: 'empty'}, el('td', {colSpan: cols}, t('common', 'none'))));
        }
        entries.forEach((entry, i) => {
            const box = el('input', {type: 'checkbox', value: String(i)});
            boxes.push(box);
            tbody.append(el('tr', {}, el('td', {className: 'pick'}, box),
                ...cells(entry).map(c => el('td', {}, c))));
        });
        return () => boxes.filter(b => b.checked).map(b => entries[Number(b.value)]);
    }

    // The message line of the page: kind "error", "ok" or "" (hidden).
    function message(text, kind) {
        const box = document.getElementById('message');
        if (!box)
            return;
        box.textContent = text || '';
        box.className = 'message ' + (kind || '');
        box.hidden = !text;
    }

    function fail(err) {
        if (err && err.loggedOut) {
            sessionStorage.removeItem(TOKEN_KEY);
            location.replace('login.html?reason=' + (err.message ? 'ended' : ''));
            return;
        }
        message(err && err.message ? err.message : String(err), 'error');
    }

    // Runs an action of a button: the message line tells the outcome.
    async function run(fn, doneText) {
        message('', '');
        try {
            await fn();
            if (doneText)
                message(doneText, 'ok');
        } catch (err) {
            fail(err);
        }
    }

    function buildNav(current) {
        const nav = document.getElementById('nav');
        if (!nav)
            return;
        clear(nav);
        const pages = session.is_admin ? PAGES : ['personal'];
        for (const page of pages) {
            nav.append(el('a', {href: page + '.html', className: page === current ? 'current' : '', id: 'nav-' + page},
                t('nav', page) || page));
        }
        const who = document.getElementById('who');
        if (who) {
            clear(who);
            who.append(el('span', {className: 'user'}, (t('common', 'logged_in_as') || '') + ' ', el('b', {id: 'user-name'}, session.user)),
                el('button', {type: 'button', id: 'logout', onclick: logout}, t('common', 'logout') || 'Log out'));
        }
    }

    async function logout() {
        try {
            await send(LOGIN, {
                method: 'POST',
                headers: {'Content-Type': 'application/json', 'X-Tavo-Token': sessionStorage.getItem(TOKEN_KEY) || ''},
                body: JSON.stringify({action: 'logout'}),
            });
        } catch (e) {
            // The session is gone either way.
        }
        sessionStorage.removeItem(TOKEN_KEY);
        location.replace('login.html');
    }

    // Starts a page: the session (else the login page), its texts and the
    // navigation. Pages for administrators send other users to their
    // personal settings.
    async function start(page, options) {
        const opts = options || {};
        if (!sessionStorage.getItem(TOKEN_KEY)) {
            location.replace('login.html');
            return null;
        }
        try {
            session = await send(LOGIN + '?action=session', {method: 'GET'});
        } catch (err) {
            sessionStorage.removeItem(TOKEN_KEY);
            location.replace('login.html');
            return null;
        }
        if (opts.adminOnly && !session.is_admin) {
            location.replace('personal.html');
            return null;
        }
        await loadTexts(session.lang || 'en');
        document.title = (t('nav', page) || page) + ' - ' + (t('nav', 'title') || 'Mail Server');
        applyTexts();
        buildNav(page);
        document.body.classList.add('ready');
        return session;
    }

    return {
        CGI, LOGIN, TOKEN_KEY, RequestError,
        parseTexts, loadTexts, t, applyTexts, errorText, parseAnswer, send,
        load, apply, exportUrl, items, el, clear, checkRows, message, fail, run, start, logout,
    };
})();
