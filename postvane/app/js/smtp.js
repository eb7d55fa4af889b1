// SMTP and relay settings. The relay password is never sent to the page:
// the placeholder it gets back keeps the stored one unless it is changed.
'use strict';

(async () => {
    if (!await PV.start('smtp', {adminOnly: true}))
        return;
    const form = document.getElementById('smtp-form');
    const FLAGS = ['smtp_enable', 'smtp_auth', 'smtp_ignore_lan_auth', 'smtp_ssl_enable', 'relay_enable', 'relay_tls', 'relay_auth'];
    const TEXTS = ['hostname', 'relay_server', 'relay_port', 'relay_account', 'relay_password'];

    function relayFields() {
        const relay = form.relay_enable.checked;
        for (const name of ['relay_server', 'relay_port', 'relay_tls', 'relay_auth'])
            form[name].disabled = !relay;
        const auth = relay && form.relay_auth.checked;
        form.relay_account.disabled = !auth;
        form.relay_password.disabled = !auth;
    }

    try {
        const answer = await PV.load('load_smtp');
        for (const name of FLAGS)
            form[name].checked = answer[name] === true;
        for (const name of TEXTS)
            form[name].value = typeof answer[name] === 'string' ? answer[name] : '';
        form.message_size_limit.value = Number.isInteger(answer.message_size_limit) ? answer.message_size_limit : 0;
    } catch (err) {
        PV.fail(err);
    }
    relayFields();
    form.relay_enable.addEventListener('change', relayFields);
    form.relay_auth.addEventListener('change', relayFields);

    form.addEventListener('submit', event => {
        event.preventDefault();
        const request = {action: 'save_smtp'};
        for (const name of FLAGS)
            request[name] = form[name].checked;
        for (const name of TEXTS)
            request[name] = form[name].value;
        request.message_size_limit = parseInt(form.message_size_limit.value, 10) || 0;
        PV.run(() => PV.apply(request), PV.t('common', 'saved'));
    });
    document.body.classList.add('loaded');
})();
