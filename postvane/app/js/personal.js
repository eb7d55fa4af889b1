// Personal settings of the logged-in user: forwarding and auto-reply.
'use strict';

(async () => {
    const session = await PV.start('personal');
    if (!session)
        return;
    const form = document.getElementById('personal-form');
    const FLAGS = ['forward_enable', 'keep_copy', 'reply_enable'];
    const TEXTS = ['forward_addr', 'subject', 'message'];

    function dependent() {
        form.forward_addr.disabled = !form.forward_enable.checked;
        form.keep_copy.disabled = !form.forward_enable.checked;
        form.subject.disabled = !form.reply_enable.checked;
        form.message.disabled = !form.reply_enable.checked;
    }

    try {
        const answer = await PV.load('load_personal', {user: session.user});
        for (const name of FLAGS)
            form[name].checked = answer[name] === true;
        for (const name of TEXTS)
            form[name].value = typeof answer[name] === 'string' ? answer[name] : '';
    } catch (err) {
        PV.fail(err);
    }
    dependent();
    form.forward_enable.addEventListener('change', dependent);
    form.reply_enable.addEventListener('change', dependent);

    form.addEventListener('submit', event => {
        event.preventDefault();
        const request = {action: 'save_personal', user: session.user};
        for (const name of FLAGS)
            request[name] = form[name].checked;
        for (const name of TEXTS)
            request[name] = form[name].value;
        PV.run(() => PV.apply(request), PV.t('common', 'saved'));
    });
    document.body.classList.add('loaded');
})();
