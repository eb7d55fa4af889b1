// The login page: the password goes to the login step, which sets the
// session cookie and hands back the token that every change carries.
'use strict';

(() => {
    const form = document.getElementById('login-form');
    const lang = document.getElementById('lang');
    const saved = localStorage.getItem('postvane.lang');
    if (saved && [...lang.options].some(o => o.value === saved))
        lang.value = saved;

    async function showTexts() {
        await PV.loadTexts(lang.value);
        PV.applyTexts();
        document.title = PV.t('login', 'title') || 'Mail Server';
        document.body.classList.add('ready');
    }

    lang.addEventListener('change', () => {
        localStorage.setItem('postvane.lang', lang.value);
        showTexts();
    });

    form.addEventListener('submit', async event => {
        event.preventDefault();
        PV.message('', '');
        const body = new URLSearchParams({
            action: 'login',
            username: form.username.value,
            passwd: form.passwd.value,
            lang: lang.value,
        });
        form.passwd.value = '';
        let response;
        try {
            response = await fetch(PV.LOGIN, {
                method: 'POST',
                credentials: 'same-origin',
                headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                body: body.toString(),
            });
        } catch (e) {
            PV.message(PV.t('reason', 'network') || 'Network error', 'error');
            return;
        }
        let answer = null;
        try {
            answer = await response.json();
        } catch (e) {
            answer = null;
        }
        if (!response.ok || !answer || answer.success !== true || typeof answer.token !== 'string') {
            PV.message(PV.errorText(answer), 'error');
            return;
        }
        sessionStorage.setItem(PV.TOKEN_KEY, answer.token);
        location.replace(answer.is_admin ? 'overview.html' : 'personal.html');
    });

    showTexts().then(() => {
        if (new URLSearchParams(location.search).get('reason') === 'ended')
            PV.message(PV.t('reason', 'not_logged_in'), 'error');
    });
})();
